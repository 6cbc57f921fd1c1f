#!/usr/bin/env bash
# The simulated detector's cost per 65,536-pixel frame, beside a memcpy of the bytes a frame touches measured in
# the same run. Goals: every frame kind under 1 ms, and the common ones (a sweep spends most of its frames above
# the edges) under 10x the memcpy, so that an equalization (about 1,600 frames) runs in seconds.
# Environment: BUILD_DIR (default build), REPEATS (default 200).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_detector_frame
[ -x "$bin" ] || { echo "detector_frame.sh: $bin is missing; build the bench_detector_frame target" >&2; exit 1; }

out=$("$bin" "${REPEATS:-200}")
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
ratio() { awk -v a="$1" -v b="$(value memcpy_us)" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }

copy=$(value memcpy_us)
echo "simulated detector, one 65,536-pixel frame (thread CPU time, median of $(value repeats))"
printf '  %-56s %10s %12s\n' "" "us" "x memcpy"
for k in frame_quiet_us:"noise frame, threshold above every edge" \
         frame_on_edges_us:"noise frame, threshold on the edges" \
         frame_test_pulses_us:"test-pulse frame, all pixels pulsed, on the pulse edge" \
         frame_sweep_mean_us:"mean frame of a sweep 508..0 step 2" \
         frame_beam_spot_us:"beam frame, default spot, 0.1 s at THL 100" \
         frame_beam_flat_us:"beam frame, flat field of 3.9 photons a pixel" \
         frame_via_host_us:"noise frame through the host table (+ getFrame)"; do
  key=${k%%:*}
  printf '  %-56s %10s %12s\n' "${k#*:}" "$(value "$key")" "$(ratio "$(value "$key")")"
done
printf '  %-56s %10s\n' "reference: memcpy of $(value memcpy_bytes) bytes" "$copy"
worst=$(printf '%s\n' "$(value frame_quiet_us)" "$(value frame_on_edges_us)" "$(value frame_test_pulses_us)" \
  "$(value frame_beam_spot_us)" "$(value frame_beam_flat_us)" | sort -g | tail -1)
echo "  worst frame $worst us   goal < 1000 us"
common=$(printf '%s\n' "$(value frame_quiet_us)" "$(value frame_sweep_mean_us)" | sort -g | tail -1)
echo "  common frames (above the edges, a sweep's mean) at most $(ratio "$common") x memcpy   goal < 10"
