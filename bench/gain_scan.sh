#!/usr/bin/env bash
# trimlib's gain scan on the simulated detector (fixed seed, model defaults, 1000 pulses of 1000 mV, threshold 160
# to 0): the gain and spread it measures beside the model's truth, and its wall time beside the host calls alone
# that its steps make (the model's frame cost times the number of frames), measured in the same run.
# Environment: BUILD_DIR (default build), REPEATS (default 3).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_gain_scan
[ -x "$bin" ] || { echo "gain_scan.sh: $bin is missing; build the bench_gain_scan target" >&2; exit 1; }

out=$("$bin" "${REPEATS:-3}")
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }

scan=$(value scan_wall_ms)
ref=$(value reference_wall_ms)
echo "gain scan, one simulated detector, $(value frames) frames, $(value finished) of $(value pulsed) pulsed pixels finished"
printf '  %-52s %12s %12s\n' "" "scan" "model truth"
printf '  %-52s %12s %12s   (%s %%, goal within 2 %%)\n' "gain, mV per threshold step" "$(value gain)" \
  "$(value model_gain)" "$(value gain_error_percent)"
printf '  %-52s %12s %12s\n' "gain spread, % (per-pixel gains of the pulsed pixels)" "$(value spread_percent)" \
  "$(value model_spread_percent)"
printf '  %-52s %12s\n' "edge width, mV" "$(value edge_width_mv)"
printf '  %-52s %12s\n' "wall time of the scan, ms" "$scan"
printf '  %-52s %12s\n' "reference: the host calls of its steps alone, ms" "$ref"
printf '  %-52s %12s\n' "ratio scan / reference" "$(awk -v a="$scan" -v b="$ref" 'BEGIN { printf "%.2f", (b > 0 ? a / b : 0) }')"
