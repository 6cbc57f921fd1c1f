#!/usr/bin/env bash
# Whole default equalizations of one simulated detector (fixed seed), one per detector preset (default, wide,
# noisy, damaged), and one on the default chip with the measured step width (optDacPixelEnabled false) instead of
# optDacPixel 10. Per run: wall time, frames acquired, the share of CPU in trimlib against the model behind the host
# calls, and the quality figures from the model's ground truth: the spread of the true edges of the counting pixels
# before and after, the mean against the target 10, the oracle (each pixel's best of its 32 trims at the DACs the
# run chose), the trims the fine tuning changed, and the final loop's masking (band and budget) against the pixels
# whose true edge lies outside its band, and the pixels the sweeps from the top marked as answering from their first
# threshold (hot pixels: no edge crossed; kept out of the statistics and masked). The reference for the time is
# the model's own CPU in the same run; for the quality, the oracle. A second table puts the runs refined after the
# final sweep (refinePasses 3) beside the written ones on each preset.
# Environment: BUILD_DIR (default build), SEED (default 20261216), KEEP_DIR (keep each run's output files there).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_equalization
[ -x "$bin" ] || { echo "equalization.sh: $bin is missing; build the bench_equalization target" >&2; exit 1; }

runs=(default wide noisy damaged measured_step)
out=$("$bin" "${SEED:-20261216}" ${KEEP_DIR:+"$KEEP_DIR"})
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
row() {
  local r
  printf '  %-58s' "$1"
  for r in "${runs[@]}"; do printf ' %9s' "$(value "${r}_$2")"; done
  printf '\n'
}
echo "whole equalizations, one simulated detector per preset, seed ${SEED:-20261216}, target 10"
printf '  %-58s %9s %9s %9s %9s %9s\n' "" default wide noisy damaged "default,"
printf '  %-58s %9s %9s %9s %9s %9s\n' "" "" "" "" "" "measured"
printf '  %-58s %9s %9s %9s %9s %9s\n' "" "" "" "" "" "step"
row "wall time, s" wall_s
row "frames acquired" frames
row "CPU of the run, s" cpu_s
row "reference: CPU inside the model's host calls, s" model_cpu_s
row "trimlib's share of the CPU, %" trimlib_share_percent
row "THRN DAC chosen" thrn_dac
row "DAC pixel chosen" dac_pixel
row "true edges before (THRN off, adj 0): mean" mean_before
row "  RMS" rms_before
row "true edges after: mean (found 10 = true 10..11)" mean_after
row "  RMS" rms_after
row "oracle RMS (best of 32 trims per pixel)" rms_oracle
row "spread factor before / after" spread_factor
row "ratio after / oracle" after_over_oracle
row "trims changed by the fine tuning" fine_changed
row "final sweep: mean" final_mean
row "  RMS" final_rms
row "  band kept (mean +- 3.2 RMS, bounds masked)" band
row "masked by the band (_fine.bpc), outside bad columns" band_masked
row "masked by the budget (_fine2.bpc, budget 100), same" budget_masked
row "pixels whose true edge lies outside the band" true_outside
row "  of them counting in _fine.bpc" outside_counting_band
row "  of them counting in _fine2.bpc" outside_counting_budget
row "true edge inside the band, masked in _fine.bpc" inside_masked_band
row "  in _fine2.bpc" inside_masked_budget
row "dead pixels counting in _fine2.bpc (they count nothing)" dead_counting
row "hot pixels counting in _fine2.bpc" hot_counting
row "pixels answering from the top of the sweeps (512 in the maps)" above_sweep
row "pixels of bad columns" bad_column_pixels

presets=(default wide noisy damaged)
pair() {
  local r
  printf '  %-58s' "$1"
  for r in "${presets[@]}"; do printf ' %15s' "$(value "${r}_$2") / $(value "${r}_refined_$2")"; done
  printf '\n'
}
echo
echo "written / refined (refinePasses 3), same chips"
printf '  %-58s %15s %15s %15s %15s\n' "" default wide noisy damaged
pair "true edges after: mean" mean_after
pair "  RMS" rms_after
pair "oracle RMS" rms_oracle
pair "ratio after / oracle" after_over_oracle
pair "final band kept" band
pair "true edge outside the band, counting in _fine.bpc" outside_counting_band
pair "  in _fine2.bpc" outside_counting_budget
pair "  of them a trim brings inside the band, _fine.bpc" reachable_counting_band
pair "    _fine2.bpc" reachable_counting_budget
pair "masked by the band, outside bad columns" band_masked
pair "frames acquired" frames
pair "wall time, s" wall_s
