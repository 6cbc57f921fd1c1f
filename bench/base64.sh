#!/usr/bin/env bash
# Base64 text of a 1 MiB frame picture: our encoder beside the system's base64 (coreutils), each timed as a
# whole process, in turn, on the same file in the same run. Prints median wall and CPU times and the ratios.
#   ours, streamed: our encoder through one small buffer, as the system tool works (the encoder comparison)
#   ours, one text: the getlastframe path, the whole text built in one buffer before it is written
# and, in one process, the getlastframe path called repeatedly as a running plug-in would (first call and later).
# Environment: BUILD_DIR (default build), RUNS (default 21).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
ours=$build/bin/bench_base64
runs=${RUNS:-21}
for tool in base64 python3; do
  command -v "$tool" >/dev/null || { echo "base64.sh: $tool is missing" >&2; exit 1; }
done
if [ ! -x "$ours" ]; then
  echo "base64.sh: $ours is missing; build the bench_base64 target first" >&2
  exit 1
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
file=$work/frame.png
head -c 1048576 /dev/urandom >"$file"

# Both forms must give text that decodes to the file, and the same text as each other.
"$ours" "$file" | base64 -d | cmp -s - "$file" || { echo "base64.sh: our text does not decode to the file" >&2; exit 1; }
"$ours" --stream "$file" | cmp -s - <("$ours" "$file") || { echo "base64.sh: streamed text differs" >&2; exit 1; }

# Each run is started with posix_spawn and reaped with wait4, so the figures are the process's own: wall time
# from start to reaping, CPU time (user + system) from the kernel's accounting.
python3 - "$runs" "$file" "$ours" <<'PY'
import os, statistics, sys, time

runs, file, ours = int(sys.argv[1]), sys.argv[2], sys.argv[3]
commands = {
    "coreutils base64 -w 80": ["base64", "-w", "80", file],
    "ours, streamed": [ours, "--stream", file],
    "ours, one text (getlastframe path)": [ours, file],
}
null = os.open(os.devnull, os.O_WRONLY)
wall = {name: [] for name in commands}
cpu = {name: [] for name in commands}
for i in range(runs + 1):  # the first round warms up
    for name, argv in commands.items():
        path = argv[0] if os.sep in argv[0] else next(
            os.path.join(d, argv[0]) for d in os.environ["PATH"].split(os.pathsep)
            if os.access(os.path.join(d, argv[0]), os.X_OK))
        start = time.perf_counter()
        pid = os.posix_spawn(path, argv, os.environ, file_actions=[(os.POSIX_SPAWN_DUP2, null, 1)])
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"base64.sh: {argv} failed")
        if i > 0:
            wall[name].append(elapsed * 1000)
            cpu[name].append((usage.ru_utime + usage.ru_stime) * 1000)

reference = "coreutils base64 -w 80"
print(f"base64 of a 1 MiB file, whole process, medians of {runs} runs each (in turn)")
print(f"  {'':36} {'wall ms':>8} {'cpu ms':>8}   ratio to coreutils: wall, cpu")
for name in commands:
    w, c = statistics.median(wall[name]), statistics.median(cpu[name])
    line = f"  {name:36} {w:8.2f} {c:8.2f}"
    if name != reference:
        pairs = statistics.median(a / b for a, b in zip(wall[name], wall[reference]))
        line += f"   {w / statistics.median(wall[reference]):.2f} (pairs {pairs:.2f}), "
        line += f"{c / statistics.median(cpu[reference]):.2f}"
        if name == "ours, streamed":
            line += "   goal <= 1.00"
    print(line)
PY

echo "  ours, getlastframe path 50 times in one process: $("$ours" --repeat 50 "$file")"
