"""Acquisitions followed on the status port, and the picture of the last frame."""

import base64
import signal
import time

import pytest

import telectl
from conftest import wait_until

# Device 1's first frame of an AcqTime of 0.006 s: its PNG has the bytes f8 e2 8a..bf at offset 30720 (a multiple of
# 60), so one of the base64 lines of getlastframe begins with "+OK".
OK_LINE_DEVICE = 1
OK_LINE_ACQ_TIME = 0.006


def run_settings(frames, count, acq_time):
    return {
        "ACQ_FileOutputEnabled": True,
        "ACQ_FileName": str(frames / "run.txt"),
        "ACQ_AcqCount": count,
        "ACQ_AcqTime": acq_time,
        "ACQ_RepeatEnabled": False,
    }


def test_three_frames_followed_to_the_end_and_the_last_picture(t, frames):
    t.setvals(1, run_settings(frames, 3, 0.3))
    seen = list(t.acquire(1))
    last = seen[-1]
    assert last.finished and (last.acquisition, last.count) == (3, 3)
    assert last.total_progress == pytest.approx(1.0)
    assert last.completed >= 1
    assert not any(p.finished for p in seen[:-1])
    # Progress moved on while the run went (about 0.9 s of ticks), never backwards.
    indices = [p.acquisition for p in seen]
    assert indices == sorted(indices) and len(seen) >= 3
    picture = (frames / "run2.png").read_bytes()
    assert t.getlastframe(1) == picture
    assert picture.startswith(b"\x89PNG")


def test_last_frame_as_an_array(t, frames):
    numpy = pytest.importorskip("numpy")
    pytest.importorskip("PIL")
    t.setvals(1, run_settings(frames, 1, 0.01))
    list(t.acquire(1))
    array = t.getlastframe_array(1)
    assert array.shape == (256, 256) and array.dtype == numpy.uint8
    assert array.max() == 255  # the picture is scaled to its largest count


def test_picture_with_a_line_beginning_with_ok_is_read_whole(t, frames):
    t.setvals(OK_LINE_DEVICE, run_settings(frames, 1, OK_LINE_ACQ_TIME))
    list(t.acquire(OK_LINE_DEVICE))
    picture = (frames / "run0.png").read_bytes()
    # The precondition: the host's own text of this picture has such a line.
    text = base64.b64encode(picture).decode()
    lines = [text[i : i + 80] for i in range(0, len(text), 80)]
    assert any(line.startswith("+OK") for line in lines), "pick another frame: no line begins with +OK"
    raw = t.command("getlastframe %d" % OK_LINE_DEVICE)
    assert any(line.startswith("+OK") for line in raw)
    assert t.getlastframe(OK_LINE_DEVICE) == picture
    assert t.command("getdevcount") == ["2"]  # and the next reply is read as its own


def test_refused_start_raises_and_the_next_run_is_followed(sim, t, frames):
    t.setvals(1, run_settings(frames, 1, 0.01))
    sim.console("fail StartAcq next")
    with pytest.raises(telectl.AcquisitionError) as raised:
        list(t.acquire(1))
    assert raised.value.code == -1
    assert list(t.acquire(1))[-1].finished


def test_abort_raises_with_the_progress_so_far(t, frames):
    t.setvals(1, run_settings(frames, 100, 0.05))
    run = t.acquire(1)
    first = next(run)
    assert not first.finished
    t.abort(1)
    with pytest.raises(telectl.AcquisitionError) as raised:
        list(run)
    assert raised.value.progress.acquisition < 100


def test_deferred_save_is_awaited(t, frames):
    t.setvals(1, run_settings(frames, 10, 0.2))
    run = t.acquire(1)
    next(run)  # the run goes for two seconds: the device is busy
    # Refused while the run goes, done when it completes; the call returns after "@DACS_SAVED".
    assert t.savedacs(1, timeout=20.0) is True
    assert list(run)[-1].finished


# A run long enough to be left in the middle: 200 frames of 0.02 s (4 s).
LONG_RUN = (200, 0.02)


def interrupt_while_waiting(t):
    # A Ctrl-C lands while the generator waits for status lines (the loop body does nothing).
    def interrupt(signum, frame):
        raise KeyboardInterrupt

    previous = signal.signal(signal.SIGALRM, interrupt)
    try:
        with pytest.raises(KeyboardInterrupt):
            for p in t.acquire(1):
                if signal.getitimer(signal.ITIMER_REAL) == (0.0, 0.0):
                    signal.setitimer(signal.ITIMER_REAL, 0.3)
    finally:
        signal.setitimer(signal.ITIMER_REAL, 0)
        signal.signal(signal.SIGALRM, previous)


def exception_in_the_body(t):
    with pytest.raises(ZeroDivisionError):
        for p in t.acquire(1):
            1 / 0


def break_out(t):
    for p in t.acquire(1):
        break


def generator_closed(t):
    run = t.acquire(1)
    next(run)
    run.close()


def connection_closed(t):
    run = t.acquire(1)
    next(run)
    t.close()


def interrupt_inside_a_command_of_the_body(t):
    # The Ctrl-C lands while a command of the loop body waits for its reply: the abort still goes out, after the
    # rest of that reply.
    def interrupted(timeout=None):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        for p in t.acquire(1):
            t._line.read_line = interrupted
            try:
                t.command("listvariables 1 detail")
            finally:
                del t._line.read_line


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
    next(run)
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
