#!/usr/bin/env bash
# The flash utility window showing a drain of 40,000 text lines (offscreen, simulated interface): the time from
# the drain's start until the list is repainted with the last line selected, for an empty list and for the next
# drain (cut back to 32,768 lines first), beside the drain alone and beside Qt's item-based QListWidget given the
# same lines (in one call, and line by line with the newest selected each time). Medians of RUNS runs (default 5).
# Environment: BUILD_DIR (default build), RUNS, REF_LINES (default 1000).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_burnertool
[ -x "$bin" ] || { echo "burnertool.sh: $bin is missing; build the bench_burnertool target" >&2; exit 1; }

out=$(QT_QPA_PLATFORM=offscreen "$bin" 2>/dev/null)
value() { awk -v k="$1" '$1 == k { print $2 }' <<<"$out"; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }

first=$(value ours_first)
bulk=$(value ref_bulk)
echo "burnertool: a drain of 40,000 text lines shown in the list, medians of $(value runs) runs"
printf '  %-66s %10s\n' "" "ms"
printf '  %-66s %10s\n' "ours: drain, 40,000 lines into an empty list, last selected, repaint" "$first"
printf '  %-66s %10s\n' "ours: the next such drain (list cut to 32,768 lines first)" "$(value ours_next)"
printf '  %-66s %10s\n' "  of which the drain alone (its 40 ms of quiet polls included)" "$(value drain_only)"
printf '  %-66s %10s\n' "reference: QListWidget, addItems(40,000), last selected, repaint" "$bulk"
printf '  %-66s %10s\n' "reference: QListWidget, addItem + select per line, first $(value ref_lines) lines" \
  "$(value ref_per_line)"
echo "  ratio reference (bulk) / ours: $(ratio "$bulk" "$first")x   goal: ours well under a second"
