#!/usr/bin/env bash
# A whole default equalization of one simulated detector (fixed seed): wall time, frames acquired, the share of
# CPU in trimlib against the model behind the host calls, and the quality figures from the model's ground truth
# (spread of the true edges of the counting pixels before and after, mean against the target 10, masked pixels,
# and the oracle: each pixel's best of its 32 trims at the DACs the run chose). The reference for the time is the
# model's own CPU in the same run; for the quality, the oracle. A second run uses the measured step width
# (optDacPixelEnabled false) instead of optDacPixel 10.
# Environment: BUILD_DIR (default build), SEED (default 20261216).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_equalization
[ -x "$bin" ] || { echo "equalization.sh: $bin is missing; build the bench_equalization target" >&2; exit 1; }

out=$("$bin" "${SEED:-20261216}")
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
row() { printf '  %-56s %12s %12s\n' "$1" "$(value "$2")" "$(value "measured_step_$2")"; }
echo "whole equalization, one simulated detector, seed ${SEED:-20261216}"
printf '  %-56s %12s %12s\n' "" "defaults" "measured step"
row "wall time, s" wall_s
row "frames acquired" frames
row "CPU of the run, s" cpu_s
row "reference: CPU inside the model's host calls, s" model_cpu_s
row "trimlib's share of the CPU, %" trimlib_share_percent
row "THRN DAC / DAC pixel chosen" thrn_dac
row "" dac_pixel
row "true edges before (THRN off, adj 0): mean" mean_before
row "  RMS" rms_before
row "true edges after: mean (target 10; found 10 = true 10..11)" mean_after
row "  RMS" rms_after
row "oracle RMS (best of 32 trims per pixel)" rms_oracle
row "spread factor before / after" spread_factor
row "ratio after / oracle" after_over_oracle
row "masked pixels outside the bad columns (budget 100)" masked
row "pixels of bad columns" bad_column_pixels
