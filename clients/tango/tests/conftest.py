"""corvane-sim with telectl on free ports, the device server in PyTango's test context (no Tango database), and Tango
clients each in a process of their own (tango_client.py), as a beamline's tools would be.

CTest passes the built programs in LUMETRA_CORVANE_SIM and LUMETRA_TELECTL_PLUGIN; run by hand, the tests look for
them in the default build directory.
"""

import json
import os
import pathlib
import queue
import socket
import subprocess
import sys
import threading

import pytest

tango = pytest.importorskip("tango")
from tango.test_context import MultiDeviceTestContext  # noqa: E402

HERE = pathlib.Path(__file__).resolve().parent
REPO = HERE.parents[2]
PATHS = [str(HERE.parent), str(REPO / "clients" / "python")]
sys.path[:0] = PATHS  # the packages from the source tree

from telectl_tango import TelectlDetector  # noqa: E402

DEVICES = ("test/telectl/0", "test/telectl/1")


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _program(variable, default):
    path = os.environ.get(variable)
    if path:
        return path
    return str(default) if default.exists() else None


class Sim:
    """corvane-sim with two detectors and its console; started again on the same ports after a kill."""

    def __init__(self, directory):
        self.program = _program("LUMETRA_CORVANE_SIM", REPO / "build" / "bin" / "corvane-sim")
        if self.program is None:
            pytest.skip("corvane-sim is not built (set LUMETRA_CORVANE_SIM)")
        self.plugin = os.environ.get("LUMETRA_TELECTL_PLUGIN")
        self.directory = directory
        self.command_port, self.status_port = _free_port(), _free_port()
        (directory / "telectl.ini").write_text("[Main]\nCorvaneCommandPort=%d\nCorvaneStatusPort=%d\n"
                                               % (self.command_port, self.status_port))
        self.process = None
        self.start()

    def start(self):
        args = [self.program, "--config-dir", str(self.directory), "--devices", "2"]
        if self.plugin:
            args += ["--plugin", self.plugin]
        self.process = subprocess.Popen(args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                        stderr=subprocess.DEVNULL, text=True, bufsize=1)
        self._lines = queue.Queue()
        threading.Thread(target=self._pump, args=(self.process, self._lines), daemon=True).start()
        ready = self._lines.get(timeout=60)
        if ready != "corvane-sim: ready":
            raise RuntimeError("corvane-sim did not start: %r" % ready)

    @staticmethod
    def _pump(process, lines):
        for line in process.stdout:
            lines.put(line.rstrip("\n"))
        lines.put(None)

    def console(self, line):
        """A console command; its reply lines up to "ok" (raises on "error: ...")."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        reply = []
        while True:
            got = self._lines.get(timeout=30)
            if got is None or got.startswith("error: "):
                raise RuntimeError("console %r: %s" % (line, got))
            if got == "ok":
                return reply
            reply.append(got)

    def kill(self):
        self.process.kill()
        self.process.wait()

    def stop(self):
        if self.process.poll() is None:
            try:
                self.console("quit")
                self.process.wait(30)
            except Exception:
                self.kill()


class Server:
    """The device server with one device per detector of a Sim, and its clients."""

    def __init__(self, sim, names):
        devices = [{"name": device, "properties": {"TelectlHost": "127.0.0.1", "CommandPort": sim.command_port,
                                                   "StatusPort": sim.status_port, "DetectorName": name}}
                   for device, name in zip(DEVICES, names)]
        self.context = MultiDeviceTestContext([{"class": TelectlDetector, "devices": devices}], process=True,
                                              daemon=True, timeout=30)
        self.context.start()
        self.devices = [self.context.get_device_access(name) for name in DEVICES]

    def client(self, scenario, *args, timeout=120):
        """Runs a scenario of tango_client.py in a process of its own; returns what it prints (JSON)."""
        env = dict(os.environ, PYTHONPATH=os.pathsep.join(PATHS))
        done = subprocess.run([sys.executable, str(HERE / "tango_client.py"), scenario, json.dumps(args)],
                              capture_output=True, text=True, timeout=timeout, env=env)
        if done.returncode != 0:
            raise AssertionError("client %s failed (exit %d):\n%s%s" % (scenario, done.returncode, done.stdout,
                                                                        done.stderr))
        return json.loads(done.stdout.splitlines()[-1])

    def stop(self):
        self.context.stop()


def _detector_names(sim):
    """The detectors' telectl names, asked before the server holds telectl's one command connection."""
    import telectl

    with telectl.connect("127.0.0.1", sim.command_port, timeout=20, status_port=sim.status_port) as t:
        return [t.getdevname(i) for i in range(2)]


@pytest.fixture(scope="module")
def sim(tmp_path_factory):
    running = Sim(tmp_path_factory.mktemp("corvane"))
    yield running
    running.stop()


@pytest.fixture(scope="module")
def server(sim):
    running = Server(sim, _detector_names(sim))
    yield running
    running.stop()
