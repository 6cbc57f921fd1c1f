#!/usr/bin/env bash
# Flasher benchmarks.
# 1. Loading a full 64 KiB Intel HEX file: our loader (bench_hexload, a tiny static program) beside srecord's
#    `srec_cat file.hex -intel -o out.bin -binary`, each timed as a whole process, in turn, on the same file in the
#    same run; both must write the same 65,536 bytes. Prints median wall and CPU times and the ratios (goal: ours
#    at least 5 times faster), and an empty process (/bin/true) as the floor that process start-up sets.
# 2. Flashing that image onto a simulated interface with the real waits: the total time and the share spent in the
#    waits the protocol prescribes (the sleeps are counted by duration).
# Environment: BUILD_DIR (default build), RUNS (default 21).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
ours=$build/bin/bench_flasher
loader=$build/bin/bench_hexload
runs=${RUNS:-21}
for tool in srec_cat python3 cmp; do
  command -v "$tool" >/dev/null || { echo "flasher.sh: $tool is missing" >&2; exit 1; }
done
for program in "$ours" "$loader"; do
  if [ ! -x "$program" ]; then
    echo "flasher.sh: $program is missing; build the bench_flasher and bench_hexload targets first" >&2
    exit 1
  fi
done

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
hex=$work/firmware.hex
"$ours" gen "$hex"

"$loader" "$hex" "$work/ours.bin"
srec_cat "$hex" -intel -o "$work/srec.bin" -binary
cmp -s "$work/ours.bin" "$work/srec.bin" || { echo "flasher.sh: our image differs from srec_cat's" >&2; exit 1; }
[ "$(wc -c <"$work/ours.bin")" -eq 65536 ] || { echo "flasher.sh: the image is not 64 KiB" >&2; exit 1; }

# Each run is started with posix_spawn and reaped with wait4: wall time from start to reaping, CPU time (user +
# system) from the kernel's accounting.
python3 - "$runs" "$hex" "$loader" "$work" <<'PY'
import os, shutil, statistics, sys, time

runs, hex_file, ours, work = int(sys.argv[1]), sys.argv[2], sys.argv[3], sys.argv[4]
srec = shutil.which("srec_cat")
commands = {
    "srec_cat -intel -o out.bin -binary": [srec, hex_file, "-intel", "-o", os.path.join(work, "s.bin"), "-binary"],
    "ours (bench_hexload)": [ours, hex_file, os.path.join(work, "o.bin")],
    "empty process (/bin/true)": [shutil.which("true"), ],
}
wall = {name: [] for name in commands}
cpu = {name: [] for name in commands}
for i in range(runs + 1):  # the first round warms up
    for name, argv in commands.items():
        start = time.perf_counter()
        pid = os.posix_spawn(argv[0], argv, os.environ)
        _, status, usage = os.wait4(pid, 0)
        elapsed = time.perf_counter() - start
        if os.waitstatus_to_exitcode(status) != 0:
            sys.exit(f"flasher.sh: {argv} failed")
        if i > 0:
            wall[name].append(elapsed * 1000)
            cpu[name].append((usage.ru_utime + usage.ru_stime) * 1000)

reference = "srec_cat -intel -o out.bin -binary"
print(f"Intel HEX, 64 KiB image ({os.path.getsize(hex_file)} bytes of text), whole process, medians of {runs} runs")
print(f"  {'':36} {'wall ms':>8} {'cpu ms':>8}")
for name in commands:
    print(f"  {name:36} {statistics.median(wall[name]):8.2f} {statistics.median(cpu[name]):8.2f}")
ours_name = "ours (bench_hexload)"
w = statistics.median(wall[reference]) / statistics.median(wall[ours_name])
c = statistics.median(cpu[reference]) / statistics.median(cpu[ours_name])
pairs = statistics.median(a / b for a, b in zip(wall[reference], wall[ours_name]))
print(f"  ours is {w:.1f}x faster by wall time (pairs {pairs:.1f}x), {c:.1f}x by CPU time   goal >= 5x")
floor = statistics.median(wall["empty process (/bin/true)"])
above_ref, above_ours = statistics.median(wall[reference]) - floor, statistics.median(wall[ours_name]) - floor
if above_ours > 0:
    print(f"  above an empty process: srec_cat {above_ref:.2f} ms, ours {above_ours:.2f} ms ({above_ref / above_ours:.1f}x)")
PY

"$ours" flash "$hex"
