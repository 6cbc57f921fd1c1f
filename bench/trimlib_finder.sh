#!/usr/bin/env bash
# trimlib's threshold finder: its own CPU time per threshold step on 65,536 pixels (host operations excluded)
# beside a memcpy of the bytes one step touches, measured in the same run. Goal: within 2x.
# Environment: BUILD_DIR (default build), SWEEPS (default 8 sweeps of 255 steps).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_trimlib_finder
[ -x "$bin" ] || { echo "trimlib_finder.sh: $bin is missing; build the bench_trimlib_finder target" >&2; exit 1; }

out=$("$bin" "${SWEEPS:-8}")
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
echo "threshold finder, one step on 65,536 pixels (best of ${SWEEPS:-8} sweeps of 255 steps)"
printf '  %-60s %10s\n' "" "us/step"
printf '  %-60s %10s\n' "findThresholds, own work (host operations excluded)" "$(value finder_step_us)"
printf '  %-60s %10s\n' "reference: memcpy of the $(value step_bytes) bytes a step touches" "$(value memcpy_step_us)"
printf '  %-60s %10s   goal <= 2\n' "ratio" "$(value ratio)"
