"""python -m telectl against the simulated host."""

import pathlib
import subprocess
import sys

PACKAGE_ROOT = pathlib.Path(__file__).resolve().parents[1]


def run(sim, *args):
    command = [sys.executable, "-m", "telectl", "--host", "127.0.0.1", "--port", str(sim.command_port)]
    command += ["--status-port", str(sim.status_port)]
    return subprocess.run(command + list(args), cwd=PACKAGE_ROOT, capture_output=True, text=True, timeout=60)


def test_help_lists_the_commands():
    done = subprocess.run([sys.executable, "-m", "telectl", "--help"], cwd=PACKAGE_ROOT, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0
    for command in ("devices", "get", "set", "dacs", "acquire", "lastframe", "send"):
        assert "    " + command in done.stdout, done.stdout


def test_devices_get_set_and_errors(sim):
    devices = run(sim, "devices")
    assert devices.returncode == 0 and devices.stdout.splitlines()[0].startswith("0=0 ")
    assert run(sim, "set", "1", "ACQ_AcqCount=5", "ACQ_AcqType=@Integral").returncode == 0
    got = run(sim, "get", "1", "ACQ_AcqCount", "ACQ_AcqType")
    assert got.stdout.splitlines() == ["ACQ_AcqCount=5", "ACQ_AcqType=1"]
    assert run(sim, "set", "1", "ACQ_AcqType=0").returncode == 0
    failed = run(sim, "get", "1", "ACQ_Nothing")
    assert failed.returncode == 1 and "-10 INVALID VARIABLE" in failed.stderr


def test_dacs_set_and_listed(sim):
    done = run(sim, "dacs", "1", "--set", "IKrum=9")
    assert done.returncode == 0, done.stderr
    assert any(line.split()[:2] == ["IKrum", "9"] for line in done.stdout.splitlines())


def test_acquisition_and_last_frame_into_a_file(sim, tmp_path):
    done = run(sim, "acquire", "1", "--count", "2", "--time", "0.2", "--file", str(tmp_path / "cli.txt"))
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert "frame 2/2" in lines[-2] and lines[-1].startswith("finished: ")
    out = tmp_path / "last.png"
    assert run(sim, "lastframe", "1", str(out)).returncode == 0
    assert out.read_bytes() == (tmp_path / "cli1.png").read_bytes()
