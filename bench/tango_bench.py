#!/usr/bin/env python3
"""The Tango device server's costs against corvane-sim: an attribute read through Tango (DeviceProxy, acq_expo_time)
beside the same read through the telectl client directly (getval ACQ_AcqTime), and the latency of a frame's event:
from the moment telectl's "OneAcqCompleted" line passes a relay in front of the status port to the Tango client's
callback for last_image_ready (CLOCK_MONOTONIC in both processes). Each Tango client runs in a process of its own.

    tango_bench.py [reads] [runs] [frames per run]
"""

import json
import math
import os
import pathlib
import socket
import subprocess
import sys
import tempfile
import threading
import time

ROOT = pathlib.Path(__file__).resolve().parents[1]


def _support():
    # The tests' corvane-sim and server helpers, imported from their folder.
    sys.path.insert(0, str(ROOT / "clients/tango/tests"))
    import conftest

    return conftest


def percentile(values, p):
    ordered = sorted(values)
    return ordered[max(0, math.ceil(p / 100.0 * len(ordered)) - 1)]


class Relay:
    """A TCP relay in front of telectl's status port that notes when each frame's completion line passes."""

    def __init__(self, upstream_port, device):
        self.listener = socket.create_server(("127.0.0.1", 0))
        self.port = self.listener.getsockname()[1]
        self.upstream_port = upstream_port
        self.prefix = "DEV[%s] " % device
        self.lines = {}  # (run, frame) -> monotonic time the line passed
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            down, _ = self.listener.accept()
            up = socket.create_connection(("127.0.0.1", self.upstream_port))
            for s in (up, down):
                s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            threading.Thread(target=self._carry, args=(up, down, True), daemon=True).start()
            threading.Thread(target=self._carry, args=(down, up, False), daemon=True).start()

    def _carry(self, source, target, watch):
        buffer, run, index = b"", 0, 0
        try:
            while True:
                chunk = source.recv(65536)
                if not chunk:
                    break
                now = time.monotonic()
                target.sendall(chunk)
                if not watch:
                    continue
                buffer += chunk
                *lines, buffer = buffer.split(b"\n")
                for raw in lines:
                    line = raw.decode("utf-8", "replace")
                    if not line.startswith(self.prefix):
                        continue
                    message = line[len(self.prefix):]
                    if message == "ACQ_STATUS: started":
                        run += 1
                    elif message.startswith("ACQ_Acquisition: "):
                        index = int(message.split(": ")[1].split("/")[0])
                    elif message == "ACQ_STATUS: OneAcqCompleted":
                        self.lines[(run, index - 1)] = now
        except OSError:
            pass
        finally:
            source.close()
            target.close()


# -- the Tango client processes -----------------------------------------------------------------------------------

def client_reads(device, count):
    import tango

    proxy = tango.DeviceProxy(device)
    for _ in range(50):
        proxy.read_attribute("acq_expo_time")
    times = []
    for _ in range(count):
        start = time.perf_counter()
        proxy.read_attribute("acq_expo_time")
        times.append(time.perf_counter() - start)
    return times


def client_events(device, runs, frames, expo):
    import tango

    proxy = tango.DeviceProxy(device)
    proxy.write_attribute("acq_nb_frames", frames)
    proxy.write_attribute("acq_expo_time", expo)
    arrivals = []
    for run in range(1, runs + 1):
        done = threading.Event()
        proxy.command_inout("prepareAcq")

        def on_frame(event, run=run):
            now = time.monotonic()
            if not event.err and event.attr_value.value >= 0:
                arrivals.append((run, int(event.attr_value.value), now))
                if event.attr_value.value == frames - 1:
                    done.set()

        # A subscription of its own per run, ended before the test context's event time-out (about 10 s).
        subscription = proxy.subscribe_event("last_image_ready", tango.EventType.CHANGE_EVENT, on_frame)
        proxy.command_inout("startAcq")
        if not done.wait(8.0):
            raise SystemExit("run %d: not every frame's event came" % run)
        proxy.unsubscribe_event(subscription)
        while str(proxy.state()) == "RUNNING":
            time.sleep(0.01)
    return arrivals


def run_client(*args):
    env = dict(os.environ, PYTHONPATH=os.pathsep.join([str(ROOT / "clients/tango"), str(ROOT / "clients/python")]))
    done = subprocess.run([sys.executable, __file__, "client"] + [json.dumps(a) for a in args], env=env,
                          capture_output=True, text=True, timeout=600)
    if done.returncode != 0:
        raise SystemExit("bench client failed: %s%s" % (done.stdout, done.stderr))
    out = done.stdout.strip().splitlines()[-1]
    return json.loads(out)


# -- the driver -------------------------------------------------------------------------------------------------------

def main():
    if sys.argv[1:2] == ["client"]:
        what, args = json.loads(sys.argv[2]), [json.loads(a) for a in sys.argv[3:]]
        result = {"reads": client_reads, "events": client_events}[what](*args)
        print(json.dumps(result), flush=True)
        os._exit(0)  # no unsubscription (PyTango 9.3.6's test context can crash there)

    reads = int(sys.argv[1]) if len(sys.argv) > 1 else 2000
    runs = int(sys.argv[2]) if len(sys.argv) > 2 else 6
    frames = int(sys.argv[3]) if len(sys.argv) > 3 else 30
    support = _support()
    import telectl

    with tempfile.TemporaryDirectory() as work:
        sim = support.Sim(pathlib.Path(work))
        try:
            names = support._detector_names(sim)
            # The same read through the client directly, before the server holds telectl's one command connection.
            with telectl.connect("127.0.0.1", sim.command_port, timeout=20) as t:
                for _ in range(50):
                    t.getval(names[0], "ACQ_AcqTime")
                direct = []
                for _ in range(reads):
                    start = time.perf_counter()
                    t.getval(names[0], "ACQ_AcqTime")
                    direct.append(time.perf_counter() - start)

            relay = Relay(sim.status_port, names[0])
            behind_relay = type("Ports", (), {"command_port": sim.command_port, "status_port": relay.port})
            server = support.Server(behind_relay, names)
            try:
                through_tango = run_client("reads", server.devices[0], reads)
                arrivals = run_client("events", server.devices[0], runs, frames, 0.15)
            finally:
                server.stop()
        finally:
            sim.stop()

    latencies = [(now - relay.lines[(run, frame)]) for run, frame, now in arrivals if (run, frame) in relay.lines]
    us = 1e6
    d50, t50 = percentile(direct, 50) * us, percentile(through_tango, 50) * us
    print("attribute read, %d reads (acq_expo_time through Tango; ACQ_AcqTime through the client directly)" % reads)
    print("  %-48s %10s %10s" % ("", "p50 us", "p99 us"))
    print("  %-48s %10.0f %10.0f" % ("Tango DeviceProxy read", t50, percentile(through_tango, 99) * us))
    print("  %-48s %10.0f %10.0f" % ("reference: telectl client getval", d50, percentile(direct, 99) * us))
    print("  Tango adds %.0f us at p50 (ratio %.2f)   goal < 1000 us" % (t50 - d50, t50 / d50 if d50 else 0))
    print("frame event latency, status line to the client's callback: %d of %d frames matched (%d runs)"
          % (len(latencies), runs * frames, runs))
    if latencies:
        print("  p50 %.2f ms   p99 %.2f ms   max %.2f ms   goal p99 < 5 ms" % (
            percentile(latencies, 50) * 1e3, percentile(latencies, 99) * 1e3, max(latencies) * 1e3))
    return 0 if latencies else 1


if __name__ == "__main__":
    sys.exit(main())
