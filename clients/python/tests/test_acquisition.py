"""Acquisitions followed on the status port, and the picture of the last frame."""

import base64
import pytest

import telectl

# The bytes f8 e2 8a at an offset that is a multiple of 60 begin a base64 line of getlastframe with "+OKK".
OK_LINE_DEVICE = 1
OK_LINE_BYTES = b"\xf8\xe2\x8a"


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


def test_frame_files_the_host_cannot_write_fail_the_run(t, frames):
    blocked = frames / "blocked"
    blocked.write_text("a file where the run's folder should be")
    settings = run_settings(frames, 2, 0.05)
    settings["ACQ_FileName"] = str(blocked / "run.txt")
    t.setvals(1, settings)
    with pytest.raises(telectl.AcquisitionError) as failed:
        list(t.acquire(1))
    assert "frame file not written: " + str(blocked / "run0.txt") in str(failed.value)
    assert failed.value.progress.finished and len(failed.value.progress.errors) == 2
    with pytest.raises(telectl.TelectlError) as missing:
        t.getlastframe(1)
    assert missing.value.code == telectl.errors.FRAME_FILE_NOT_FOUND


@pytest.mark.parametrize("count, acq_time, repeat", [(5, 0.01, None), (2, 0.02, 3)])
def test_frames_shorter_than_the_tick_are_all_counted(t, frames, count, acq_time, repeat):
    settings = run_settings(frames, count, acq_time)
    if repeat:
        settings.update(ACQ_RepeatEnabled=True, ACQ_RepeatCount=repeat, ACQ_RepeatDelay=0.0)
    t.setvals(1, settings)
    last = list(t.acquire(1))[-1]
    written = len(list(frames.rglob("*.png")))
    assert last.finished and last.frames == written == count * (repeat or 1)


def test_last_frame_as_an_array(t, frames):
    numpy = pytest.importorskip("numpy")
    pytest.importorskip("PIL")
    t.setvals(1, run_settings(frames, 1, 0.01))
    list(t.acquire(1))
    array = t.getlastframe_array(1)
    assert array.shape == (256, 256) and array.dtype == numpy.uint8
    assert array.max() == 255  # the picture is scaled to its largest count


def test_picture_with_a_line_beginning_with_ok_is_read_whole(t, frames):
    t.setvals(OK_LINE_DEVICE, run_settings(frames, 1, 0.01))
    list(t.acquire(OK_LINE_DEVICE))
    # The host's picture, patched so that one of its text lines begins with "+OK".
    picture = bytearray((frames / "run0.png").read_bytes())
    picture[60 * 5 : 60 * 5 + 3] = OK_LINE_BYTES
    picture = bytes(picture)
    (frames / "run0.png").write_bytes(picture)
    text = base64.b64encode(picture).decode()
    lines = [text[i : i + 80] for i in range(0, len(text), 80)]
    assert any(line.startswith("+OK") for line in lines)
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
