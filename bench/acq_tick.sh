#!/usr/bin/env bash
# telectl's 0.1 s acquisition tick with 32 simulated detectors acquiring at once, in one process with the
# simulated host: the time of one tick (all devices: progress read, report lines built and written to a
# connected status client) as a share of the period, beside the host calls alone that a tick makes, and the
# status lines per second the client receives.
# Environment: BUILD_DIR (default build), DEVICES (default 32), TICKS (default 100).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_acq_tick
devices=${DEVICES:-32}
ticks=${TICKS:-100}
[ -x "$bin" ] || { echo "acq_tick.sh: $bin is missing; build the bench_acq_tick target" >&2; exit 1; }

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
