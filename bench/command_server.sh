#!/usr/bin/env bash
# Command server over loopback, beside redis-server in the same run:
#   round trip: one request at a time ("noop" -> "+OK"; Redis: PING_INLINE), p50 and p99
#   pipelined:  DEPTH requests written at once, replies counted, repeated (Redis: redis-benchmark -P DEPTH)
# Redis is measured with redis-benchmark (one connection) and, as a cross-check, with our own client speaking
# inline PING, so that both servers are also seen through the same client.
# Environment: BUILD_DIR (default build), ROUNDS (default 3), COUNT (default 50000), DEPTH (default 64).
set -euo pipefail
cd "$(dirname "$0")/.."

build=${BUILD_DIR:-build}
bin=$build/bin/bench_command_server
rounds=${ROUNDS:-3}
count=${COUNT:-50000}
depth=${DEPTH:-64}
pipe_count=$((count * 20))
for tool in redis-server redis-benchmark redis-cli python3; do
  command -v "$tool" >/dev/null || { echo "command_server.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$bin" ] || { echo "command_server.sh: $bin is missing; build the bench_command_server target" >&2; exit 1; }

work=$(mktemp -d)
ours_pid=""
redis_pid=""
cleanup() {
  [ -n "$redis_pid" ] && kill "$redis_pid" 2>/dev/null && wait "$redis_pid" 2>/dev/null || true
  [ -n "$ours_pid" ] && kill "$ours_pid" 2>/dev/null && wait "$ours_pid" 2>/dev/null || true
  exec 3>&- 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Our server: it reads its port back from the kernel and serves until its standard input closes.
mkfifo "$work/ours.in"
"$bin" serve <"$work/ours.in" >"$work/ours.port" &
ours_pid=$!
exec 3>"$work/ours.in"
for _ in $(seq 100); do [ -s "$work/ours.port" ] && break; sleep 0.05; done
ours_port=$(head -n1 "$work/ours.port")
[ -n "$ours_port" ] || { echo "command_server.sh: our server did not start" >&2; exit 1; }

# Redis on a free loopback port, no persistence, in the temp dir.
redis_port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
redis-server --bind 127.0.0.1 --port "$redis_port" --save "" --appendonly no --dir "$work" \
  --daemonize no --protected-mode yes --logfile "$work/redis.log" &
redis_pid=$!
for _ in $(seq 100); do
  [ "$(redis-cli -p "$redis_port" ping 2>/dev/null)" = PONG ] && break
  sleep 0.05
done
[ "$(redis-cli -p "$redis_port" ping 2>/dev/null)" = PONG ] || { echo "command_server.sh: redis did not start" >&2; exit 1; }

# Rounds alternate between the servers; each figure is the median over the rounds.
python3 - "$bin" "$ours_port" "$redis_port" "$rounds" "$count" "$pipe_count" "$depth" <<'PY'
import csv, io, statistics, subprocess, sys

bin, ours, redis, rounds, count, pipe_count, depth = sys.argv[1:]
rounds = int(rounds)

def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout

def ours_rtt(port, request, reply):
    p50, p99, _ = map(float, run(bin, "rtt", port, count, request, reply).split())
    return p50, p99

def ours_pipe(port, request, reply):
    return float(run(bin, "pipe", port, pipe_count, depth, request, reply))

def redis_benchmark(*extra, n):
    out = run("redis-benchmark", "-h", "127.0.0.1", "-p", redis, "-c", "1", "-n", str(n), "-t", "ping_inline",
              "--csv", "--precision", "3", *extra)
    row = next(r for r in csv.DictReader(io.StringIO(out)) if r["test"].startswith("PING_INLINE"))
    return row

fig = {k: [] for k in ["ours_p50", "ours_p99", "ours_rate", "rb_p50", "rb_p99", "rb_rate",
                       "rc_p50", "rc_p99", "rc_rate"]}
for _ in range(rounds):
    p50, p99 = ours_rtt(ours, r"noop\n", r"+OK\n")
    fig["ours_p50"].append(p50); fig["ours_p99"].append(p99)
    row = redis_benchmark(n=int(count))
    fig["rb_p50"].append(float(row["p50_latency_ms"]) * 1000); fig["rb_p99"].append(float(row["p99_latency_ms"]) * 1000)
    p50, p99 = ours_rtt(redis, r"PING\r\n", r"+PONG\r\n")
    fig["rc_p50"].append(p50); fig["rc_p99"].append(p99)

    fig["ours_rate"].append(ours_pipe(ours, r"noop\n", r"+OK\n"))
    fig["rb_rate"].append(float(redis_benchmark("-P", depth, n=int(pipe_count))["rps"]))
    fig["rc_rate"].append(ours_pipe(redis, r"PING\r\n", r"+PONG\r\n"))

m = {k: statistics.median(v) for k, v in fig.items()}
print(f"command server over loopback, one client, medians of {rounds} alternating rounds")
print(f"  round trip, {count} requests one at a time        p50 us    p99 us")
print(f"    ours  noop -> +OK                            {m['ours_p50']:8.1f}  {m['ours_p99']:8.1f}")
print(f"    redis PING_INLINE (redis-benchmark -c 1)     {m['rb_p50']:8.1f}  {m['rb_p99']:8.1f}")
print(f"    redis PING_INLINE (our client)               {m['rc_p50']:8.1f}  {m['rc_p99']:8.1f}")
print(f"  pipelined, {depth} requests per write            requests/s")
print(f"    ours  noop -> +OK                            {m['ours_rate']:10.0f}")
print(f"    redis PING_INLINE (redis-benchmark -P {depth})   {m['rb_rate']:10.0f}")
print(f"    redis PING_INLINE (our client)               {m['rc_rate']:10.0f}")
r50 = m["ours_p50"] / m["rb_p50"]
rrate = m["ours_rate"] / m["rb_rate"]
print(f"  ratios to redis-benchmark: p50 {r50:.2f} (goal <= 1.25), p99 {m['ours_p99'] / m['rb_p99']:.2f}, "
      f"pipelined rate {rrate:.2f} (goal >= 0.50)")
print(f"  ratios to redis through our client: p50 {m['ours_p50'] / m['rc_p50']:.2f}, "
      f"pipelined rate {m['ours_rate'] / m['rc_rate']:.2f}")
PY
