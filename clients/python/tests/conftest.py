"""corvane-sim with the telectl plug-in, started once for the tests on free loopback ports.

CTest passes the built program in LUMETRA_CORVANE_SIM (and the plug-in in LUMETRA_TELECTL_PLUGIN); run by hand,
the tests look for them in the default build directory.
"""

import os
import pathlib
import queue
import socket
import subprocess
import sys
import threading
import time

import pytest

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent))  # the package from the source tree, installed or not

import telectl  # noqa: E402

REPO = HERE.parents[2]
BANNER = "### CORVANE Telectl ver 1.0 (Build 25) ###"


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Sim:
    """A running corvane-sim: its ports, its console and its configuration directory."""

    def __init__(self, program, plugin, directory, devices=2, noop_interval=1):
        self.directory = directory
        self.command_port = _free_port()
        self.status_port = _free_port()
        (directory / "telectl.ini").write_text(
            "[Main]\nCorvaneCommandPort=%d\nCorvaneStatusPort=%d\nNoopInterval=%d\n"
            "[UsbSwitch]\n0=DevA\n1=-\n2=DevB\n" % (self.command_port, self.status_port, noop_interval)
        )
        args = [program, "--config-dir", str(directory), "--devices", str(devices)]
        if plugin:
            args += ["--plugin", plugin]
        self.stderr = open(directory / "stderr.txt", "wb")
        self.process = subprocess.Popen(
            args, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, text=True, bufsize=1
        )
        self._lines = queue.Queue()
        threading.Thread(target=self._pump, daemon=True).start()
        ready = self._lines.get(timeout=60)
        if ready != "corvane-sim: ready":
            raise RuntimeError("corvane-sim did not start: %r" % ready)

    def _pump(self):
        for line in self.process.stdout:
            self._lines.put(line.rstrip("\n"))
        self._lines.put(None)

    def console(self, line):
        """Sends a console command; returns its reply lines up to "ok" (raises on "error: ...")."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        reply = []
        while True:
            got = self._lines.get(timeout=30)
            if got is None:
                raise RuntimeError("corvane-sim ended")
            if got.startswith("error: "):
                raise RuntimeError("console %r: %s" % (line, got))
            if got == "ok":
                return reply
            reply.append(got)

    def connect(self, timeout=10.0):
        return telectl.connect("127.0.0.1", self.command_port, timeout=timeout, status_port=self.status_port)

    def stop(self):
        if self.process.poll() is None:
            try:
                self.console("quit")
                self.process.wait(30)
            except Exception:
                self.process.kill()
                self.process.wait()
        self.stderr.close()


def _program(variable, default):
    path = os.environ.get(variable)
    if path:
        return path
    return str(default) if default.exists() else None


@pytest.fixture(scope="session")
def sim(tmp_path_factory):
    program = _program("LUMETRA_CORVANE_SIM", REPO / "build" / "bin" / "corvane-sim")
    if program is None:
        pytest.skip("corvane-sim is not built (set LUMETRA_CORVANE_SIM)")
    plugin = os.environ.get("LUMETRA_TELECTL_PLUGIN")
    running = Sim(program, plugin, tmp_path_factory.mktemp("corvane"))
    yield running
    running.stop()


@pytest.fixture
def own_sim(tmp_path):
    """A simulated host of its own, for a test that changes what the others rely on (the device list)."""
    program = _program("LUMETRA_CORVANE_SIM", REPO / "build" / "bin" / "corvane-sim")
    if program is None:
        pytest.skip("corvane-sim is not built (set LUMETRA_CORVANE_SIM)")
    running = Sim(program, os.environ.get("LUMETRA_TELECTL_PLUGIN"), tmp_path)
    yield running
    running.stop()


@pytest.fixture
def t(sim):
    """A client connected to the simulated host's command port; closed after the test."""
    with sim.connect() as client:
        yield client


@pytest.fixture
def frames(tmp_path):
    """A directory for frame files, in the host's file-name form."""
    directory = tmp_path / "frames"
    directory.mkdir()
    return directory


def wait_until(predicate, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.02)
    return False
