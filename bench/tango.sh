#!/usr/bin/env bash
# The Tango device server against corvane-sim: an attribute read through Tango beside the same read through the
# telectl client directly, and a frame's event latency from telectl's status line to the Tango client's callback
# (p50/p99). Needs PyTango (Debian's python3-tango).
# Environment: BUILD_DIR (default build), READS (default 2000), RUNS (default 6), FRAMES (default 30 per run).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
sim=$build/bin/corvane-sim
[ -x "$sim" ] || { echo "tango.sh: $sim is missing; build the corvane-sim target" >&2; exit 1; }
/usr/bin/python3 -c "import tango" 2>/dev/null || { echo "tango.sh: PyTango is missing (python3-tango)" >&2; exit 1; }
plugin=$(ls "$build"/lib/libtelectl.so 2>/dev/null || true)
LUMETRA_CORVANE_SIM=$sim LUMETRA_TELECTL_PLUGIN=$plugin PYTHONDONTWRITEBYTECODE=1 \
  /usr/bin/python3 bench/tango_bench.py "${READS:-2000}" "${RUNS:-6}" "${FRAMES:-30}"
