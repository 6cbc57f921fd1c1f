"""How a followed run ends when the script leaves it early, and starts on a device that is busy with a run."""

import signal
import time

import pytest

import telectl
from conftest import wait_until
from test_acquisition import run_settings

# A run long enough to be left in the middle: 200 frames of 0.02 s (4 s).
LONG_RUN = (200, 0.02)


def frames_done(run):
    """The run's progress once its first frame is written."""
    for p in run:
        if p.acquisition >= 1:
            return p
    raise AssertionError("the run ended at once")


def interrupt_while_waiting(t):
    # A Ctrl-C lands while the generator waits for status lines (the loop body does nothing).
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            for p in t.acquire(1):
                if p.acquisition >= 1 and signal.getitimer(signal.ITIMER_REAL) == (0.0, 0.0):
                    signal.setitimer(signal.ITIMER_REAL, 0.2)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def exception_in_the_body(t):
    with pytest.raises(RuntimeError, match="a fault of the script"):
        for p in t.acquire(1):
            if p.acquisition >= 1:
                raise RuntimeError("a fault of the script")


def break_out(t):
    for p in t.acquire(1):
        if p.acquisition >= 1:
            break


def generator_closed(t):
    run = t.acquire(1)
    frames_done(run)
    run.close()


def connection_closed(t):
    run = t.acquire(1)
    frames_done(run)
    t.close()


def interrupt_inside_a_command_of_the_body(t):
    # The Ctrl-C lands while a command of the loop body waits for its reply: the abort still goes out, after the
    # rest of that reply.
    def interrupted(deadline, wait):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        for p in t.acquire(1):
            if p.acquisition < 1:
                continue
            t._line.wait_data = interrupted
            try:
                t.command("listvariables 1 detail")
            finally:
                del t._line.wait_data


@pytest.mark.parametrize(
    "leave",
    [interrupt_while_waiting, exception_in_the_body, break_out, generator_closed, connection_closed,
     interrupt_inside_a_command_of_the_body],
)
def test_a_run_left_before_its_end_is_aborted_on_the_host(sim, frames, leave):
    with sim.connect() as t:
        t.setvals(1, run_settings(frames, *LONG_RUN))
        leave(t)
    with sim.connect() as t:
        written = len(list(frames.glob("run*.txt")))
        assert 0 < written < LONG_RUN[0]
        time.sleep(0.3)  # 15 frame times: an acquisition going on would write more
        assert len(list(frames.glob("run*.txt"))) == written
        t.setvals(1, run_settings(frames, 1, 0.01))
        assert list(t.acquire(1))[-1].finished  # the device is free at once


def started_by_hand(delay):
    def busy(t):
        t.start(1)
        time.sleep(delay)

    return busy


def left_running(t):
    run = t.acquire(1, abort_on_exit=False)
    frames_done(run)
    run.close()


@pytest.mark.parametrize("make_busy", [started_by_hand(0.0), started_by_hand(0.5), left_running],
                         ids=["started-by-hand", "started-by-hand-0.5s-before", "acquire-left-running"])
def test_a_start_on_a_busy_device_is_refused_and_says_so(t, frames, make_busy):
    t.setvals(1, run_settings(frames, *LONG_RUN))
    make_busy(t)
    try:
        with pytest.raises(telectl.AcquisitionError) as raised:
            list(t.acquire(1))
        assert raised.value.code == -1
        assert "device 1 is busy, an acquisition is running" in raised.value.message
        # The run goes on: it was not ours to abort.
        written = len(list(frames.glob("run*.txt")))
        assert wait_until(lambda: len(list(frames.glob("run*.txt"))) > written)
    finally:
        t.abort(1)


def test_status_lines_of_another_device_never_break_acquire(t, frames):
    t.setvals(0, run_settings(frames / "other", *LONG_RUN))
    t.setvals(1, run_settings(frames, 3, 0.1))
    t.start(0)
    try:
        time.sleep(0.5)  # device 0's progress lines are on their way when the status port is connected
        last = list(t.acquire(1))[-1]
        assert last.finished and (last.device, last.acquisition, last.count) == (t.getdevname(1), 3, 3)
    finally:
        t.abort(0)
