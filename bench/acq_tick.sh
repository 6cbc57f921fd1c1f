#!/usr/bin/env bash
# telectl's 0.1 s acquisition tick with 32 simulated detectors acquiring at once, in one process with the
# simulated host: the time of one tick (all devices: progress read, report lines built and written to a
# connected status client) as a share of the period, beside the host calls alone that a tick makes, and the
# status lines per second the client receives. Beside it, the simulated host's own capacity: the frames a second it
# counts with every frame taken (by getFrame; as frame files and pictures), as many detectors, beside one detector
# model's frame rate on every processor, and how long a host call waits meanwhile.
# Environment: BUILD_DIR (default build), DEVICES (default 32), TICKS (default 100), CAPACITY_SECONDS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_acq_tick
devices=${DEVICES:-32}
ticks=${TICKS:-100}
capacity_bin=$build/bin/bench_sim_capacity
for b in "$bin" "$capacity_bin"; do
  [ -x "$b" ] || { echo "acq_tick.sh: $b is missing; build the ${b##*/} target" >&2; exit 1; }
done

out=$("$bin" "$devices" "$ticks")
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }

tick50=$(value tick_wall_us_p50)
host50=$(value host_calls_wall_us_p50)
echo "acquisition tick, $devices detectors acquiring, $ticks ticks of 0.1 s (after 5 to warm up)"
printf '  %-58s %10s %10s %10s\n' "" "p50 us" "p99 us" "max us"
printf '  %-58s %10s %10s %10s\n' "tick (telectl)" "$tick50" "$(value tick_wall_us_p99)" "$(value tick_wall_us_max)"
printf '  %-58s %10s\n' "  thread CPU of the tick" "$(value tick_cpu_us_p50)"
printf '  %-58s %10s\n' "reference: the host calls alone ($devices x GetAcqProgress)" "$host50"
printf '  %-58s %10s\n' "ratio tick / host calls" "$(awk -v a="$tick50" -v b="$host50" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
echo "  share of the period: p50 $(value tick_share_p50_percent) %, p99 $(value tick_share_p99_percent) %   goal < 2 %"
echo "  status client: $(value status_lines_per_second) lines/s ($(value status_lines_per_report) lines per device report)"

out=$("$capacity_bin" "$devices" "${CAPACITY_SECONDS:-3}")
model=$(awk -v a="$(value model_frames_per_second_one_thread)" -v c="$(value cores)" 'BEGIN { printf "%.0f", a * c }')
echo "simulated host's capacity, $devices detectors acquiring, every frame taken, $(value seconds) s each"
printf '  %-58s %10s %10s %12s %12s\n' "" "frames/s" "detectors" "call p50 us" "call p99 us"
for way in getframe:"taken by getFrame (counted)" files:"taken as frame files (counted, written, pictured)"; do
  key=${way%%:*}
  printf '  %-58s %10s %10s %12s %12s\n' "${way#*:}" "$(value "${key}_frames_per_second")" \
    "$(value "${key}_detectors_at_20_frames_per_second")" "$(value "${key}_host_call_us_p50")" "$(value "${key}_host_call_us_p99")"
done
echo "  (detectors: at 20 frames/s, the tick's frames of 0.05 s; call: a GetAcqProgress meanwhile)"
echo "  reference: one model's frames on $(value cores) processors: $model /s; getFrame reaches $(value getframe_share_of_model_rate_percent) % of it"
