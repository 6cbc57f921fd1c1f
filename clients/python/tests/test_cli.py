"""python -m telectl against the simulated host."""

import os
import pathlib
import signal
import subprocess
import sys
import time

import pytest

from conftest import wait_until

PACKAGE_ROOT = pathlib.Path(__file__).resolve().parents[1]


def command_line(sim, *args):
    command = [sys.executable, "-m", "telectl", "--host", "127.0.0.1", "--port", str(sim.command_port)]
    return command + ["--status-port", str(sim.status_port)] + list(args)


def run(sim, *args):
    return subprocess.run(command_line(sim, *args), cwd=PACKAGE_ROOT, capture_output=True, text=True, timeout=60)


def test_help_lists_the_commands():
    done = subprocess.run([sys.executable, "-m", "telectl", "--help"], cwd=PACKAGE_ROOT, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == 0
    for command in ("devices", "get", "set", "dacs", "acquire", "lastframe", "send"):
        assert "    " + command in done.stdout, done.stdout


@pytest.mark.parametrize(
    "args, status, shown",
    [
        (["--version"], 0, "telectl %s\n"),
        (["--frobnicate", "devices"], 2, "unrecognized arguments: --frobnicate"),
        (["devices", "--frobnicate"], 2, "unrecognized arguments: --frobnicate"),
    ],
)
def test_version_and_unknown_options_without_a_server(args, status, shown):
    import telectl

    done = subprocess.run([sys.executable, "-m", "telectl"] + args, cwd=PACKAGE_ROOT, capture_output=True,
                          text=True, timeout=60)
    assert done.returncode == status
    assert (shown % telectl.__version__ if "%s" in shown else shown) in done.stdout + done.stderr
    assert "Traceback" not in done.stderr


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
    assert "frame 2/2" in lines[-2] and lines[-1].startswith("finished: 2 frame(s) completed in ")
    out = tmp_path / "last.png"
    assert run(sim, "lastframe", "1", str(out)).returncode == 0
    assert out.read_bytes() == (tmp_path / "cli1.png").read_bytes()
    unwritable = run(sim, "lastframe", "1", "/nonexistent/dir/x.png")
    assert unwritable.returncode == 1
    assert unwritable.stderr == "telectl: cannot write /nonexistent/dir/x.png: No such file or directory\n"
    # Frame files the host cannot write fail the run, with the files named.
    blocked = tmp_path / "blocked"
    blocked.write_text("")
    failed = run(sim, "acquire", "1", "--count", "2", "--time", "0.05", "--file", str(blocked / "run.txt"))
    assert failed.returncode == 1 and "frame file not written: " + str(blocked / "run") in failed.stderr
    assert "finished: " not in failed.stdout


@pytest.mark.parametrize(
    "args, complaint",
    [
        (["set", "1", "ACQ_AcqTime"], "expected NAME=VALUE, got 'ACQ_AcqTime'"),
        (["dacs", "1", "--set", "THL"], "expected NAME=NUMBER, got 'THL'"),
        (["dacs", "1", "--set", "IKrum=3", "THL=abc"], "expected NAME=NUMBER, got 'THL=abc'"),
        (["acquire", "1", "--count", "0"], "--count must be 1 or more; --endless asks for a run until Ctrl-C"),
        (["acquire", "1", "--count", "-1"], "--count must be 1 or more"),
        (["acquire", "1", "--count", "3", "--endless"], "it takes no --count other than 0"),
    ],
)
def test_usage_errors_exit_with_2_and_send_nothing(sim, args, complaint):
    before = run(sim, "get", "1", "ACQ_AcqTime", "ACQ_AcqCount", "DACV_IKrum[0]").stdout
    done = run(sim, *args)
    assert done.returncode == 2 and complaint in done.stderr and "Traceback" not in done.stderr
    assert run(sim, "get", "1", "ACQ_AcqTime", "ACQ_AcqCount", "DACV_IKrum[0]").stdout == before


def test_endless_run_asked_for_runs_until_ctrl_c_which_aborts_it(sim, tmp_path):
    endless = subprocess.Popen(command_line(sim, "acquire", "1", "--endless", "--time", "0.02", "--file",
                                            str(tmp_path / "e.txt")),
                               cwd=PACKAGE_ROOT, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    try:
        assert wait_until(lambda: len(list(tmp_path.glob("e*.txt"))) > 20, timeout=30)
        endless.send_signal(signal.SIGINT)
        out, err = endless.communicate(timeout=30)
    finally:
        if endless.poll() is None:
            endless.kill()
            endless.wait()
    assert endless.returncode == 130 and err == "telectl: interrupted\n", err
    assert "/-  " in out.splitlines()[-1]  # the frames of an endless run: "frame 12/-"
    written = len(list(tmp_path.glob("e*.txt")))
    time.sleep(0.3)
    assert len(list(tmp_path.glob("e*.txt"))) == written  # aborted, not left writing
    # The host's AcqCount stays 0, so a run without --count is refused instead of running for ever.
    refused = run(sim, "acquire", "1")
    assert refused.returncode == 2 and "ACQ_AcqCount of device 1 is 0, an endless run" in refused.stderr
    assert run(sim, "acquire", "1", "--count", "1", "--time", "0.01").returncode == 0  # the device is free


def test_output_into_a_closed_pipe_ends_quietly(sim):
    reader, writer = os.pipe()
    os.close(reader)  # what "| head -3" has done once it has its lines
    try:
        done = subprocess.run(command_line(sim, "dacs", "1"), cwd=PACKAGE_ROOT, stdout=writer,
                              stderr=subprocess.PIPE, text=True, timeout=60)
    finally:
        os.close(writer)
    assert (done.returncode, done.stderr) == (141, "")
