"""Following an acquisition on the status port."""

import dataclasses
import re
import time
import warnings

from .connection import LineSocket
from .errors import AcquisitionError, ConnectionClosed, TelectlError, TelectlTimeout

_NUMBER = re.compile(r"-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")
# Lines of one tick arrive together; a pause this long ends a group of progress lines.
_GROUP_PAUSE = 0.02


@dataclasses.dataclass
class Progress:
    """The state of a followed acquisition, as the status port last reported it.

    ``acquisition`` counts the frames of the current repetition and ``count`` is the frames per repetition (None
    for an endless integral count); progress values are fractions from 0 to 1; ``frames`` counts the frames of this
    run completed so far, from the acquisition and repetition counters; ``completed`` counts the
    "ACQ_STATUS: OneAcqCompleted" lines seen (at most one per report, so fewer than ``frames`` when frames are
    shorter than the server's 0.1 s tick); ``messages`` holds the host's "ACQ_MSG" texts; ``errors`` the texts of
    the server's "ACQ_STATUS: Error ..." lines (a frame file the host could not write, progress it could not read);
    ``finished`` is set on the last progress of a run."""

    device: str
    run_time: float = 0.0
    total_time: float = 0.0
    acq_progress: float = 0.0
    total_progress: float = 0.0
    acquisition: int = 0
    count: object = None
    repetition: int = 0
    repetitions: int = 0
    completed: int = 0
    frames: int = 0
    finished: bool = False
    messages: list = dataclasses.field(default_factory=list)
    errors: list = dataclasses.field(default_factory=list)
    # (repetition, acquisition, whether the repetition shown is counted in _before) at the last report, and the
    # frames of the repetitions finished before it.
    _seen: tuple = dataclasses.field(default=(0, 0, False), repr=False, compare=False)
    _before: int = dataclasses.field(default=0, repr=False, compare=False)

    def copy(self):
        """A snapshot that later updates do not change."""
        return dataclasses.replace(self, messages=list(self.messages), errors=list(self.errors))


def _number(text):
    match = _NUMBER.search(text)
    return float(match.group(0)) if match else 0.0


def _count_frames(progress):
    # The repetition counter tells the repetitions finished (the line comes before the acquisition line of the same
    # report); the acquisition counter the frames of the repetition in progress, or of the one just finished until
    # the next begins. Reports come at most every 0.1 s, so several frames, or repetitions, may pass between two.
    last_repetition, last_index, shown_counted = progress._seen
    index, count = progress.acquisition, progress.count
    whole = count if count is not None and count > 0 else last_index
    if progress.repetition > last_repetition:
        # The repetition in progress at the last report and any after it finished; one showing its last frame now
        # is one of them.
        progress._before += (progress.repetition - last_repetition) * whole
        shown_counted = index >= whole
    elif index < last_index:
        if not shown_counted:
            progress._before += whole  # a repetition ended and the next began between two reports
        shown_counted = False
    progress._seen = (progress.repetition, index, shown_counted)
    progress.frames = progress._before + (0 if shown_counted else index)


def _apply(progress, message):
    """Updates progress from one status message; returns "finished", "timeout" or None."""
    key, _, value = message.partition(": ")
    if key == "ACQ_STATUS":
        if value == "finished":
            return "finished"
        if value == "TimeOut":
            return "timeout"
        if value == "OneAcqCompleted":
            progress.completed += 1
        elif value.startswith("Error "):
            progress.errors.append(value[len("Error "):])
    elif key == "ACQ_AcquisitionRunTime":
        progress.run_time = _number(value)
    elif key == "ACQ_TotalTime":
        progress.total_time = _number(value)
    elif key == "ACQ_AcquisitionProgress":
        progress.acq_progress = _number(value) / 100.0
    elif key == "ACQ_TotalProgress":
        progress.total_progress = _number(value) / 100.0
    elif key == "ACQ_Acquisition":
        index, _, count = value.partition("/")
        progress.acquisition = int(index)
        progress.count = int(count) if count.lstrip("-").isdigit() else None
        _count_frames(progress)
    elif key == "ACQ_Repetitions":
        done, _, total = value.partition("/")
        progress.repetition = int(done)
        progress.repetitions = int(total)
    elif key == "ACQ_MSG":
        progress.messages.append(value)
    return None


def _complete(progress):
    # Every frame of every repetition reported, or the host's own total at 100 %.
    if progress.total_progress >= 0.9995:
        return True
    frames_done = progress.count is not None and progress.count > 0 and progress.acquisition >= progress.count
    return frames_done and (progress.repetitions == 0 or progress.repetition >= progress.repetitions)


def _busy_with_a_run(status, prefix, wait=0.5):
    """True when a run of this device is being reported on the status port: its progress lines come every tick."""
    deadline = time.monotonic() + wait
    try:
        while True:
            left = deadline - time.monotonic()
            if left <= 0 or not status.poll(left):
                return False
            line = status.read_line(1.0)
            if line.startswith(prefix + "ACQ_AcquisitionRunTime: "):
                return True
    except TelectlError:
        return False


def _abort_left_run(client, device):
    try:
        client.abort(device)
    except TelectlError as e:
        warnings.warn("the acquisition of device %s was left before its end and could not be aborted (%s); it may "
                      "still run" % (device, e), RuntimeWarning, stacklevel=3)


def follow_acquisition(client, device, name, timeout, abort_on_exit):
    """Generator behind :meth:`Telectl.acquire`: connects the status port, starts the run, yields progress; a run
    left before it has finished is aborted when abort_on_exit."""
    status = LineSocket(client.host, client.status_port, client.timeout)
    prefix = "DEV[%s] " % name
    state = "idle"  # "starting" while the start is on its way, "running" until the run's end is seen
    try:
        if status.poll(0.05):
            # A refused status connection is a text and a close at once: read_line raises for it. Anything else is a
            # line of a run going on already, passed over like every line before this run's "started".
            status.read_line(1.0)
        state = "starting"
        try:
            client.start(device)
        except (TelectlTimeout, ConnectionClosed):
            raise
        except TelectlError as e:
            state = "idle"
            if _busy_with_a_run(status, prefix):
                raise AcquisitionError(e.code, "start refused: device %s is busy, an acquisition is running (abort it "
                                       "or wait for its end)" % device) from None
            raise AcquisitionError(e.code, "start refused: %s" % e.message) from None
        state = "running"
        progress = Progress(device=name)
        started = False
        changed = False
        while True:
            if changed and not status.poll(_GROUP_PAUSE):
                changed = False
                yield progress.copy()
            line = status.read_line(timeout)
            if not line.startswith(prefix):
                continue
            message = line[len(prefix):]
            if not started:
                # The server sends "started" before it answers the start: lines before it are of an earlier run.
                started = message == "ACQ_STATUS: started"
                continue
            outcome = _apply(progress, message)
            if outcome == "finished":
                state = "idle"
                progress.finished = True
                if progress.errors:
                    raise AcquisitionError(None, "the server reports: " + "; ".join(progress.errors), progress.copy())
                if not _complete(progress):
                    raise AcquisitionError(None, "acquisition aborted or ended early", progress.copy())
                yield progress.copy()
                return
            if outcome == "timeout":
                raise AcquisitionError(None, "the server reports a time-out (no progress)", progress.copy())
            changed = True
    finally:
        status.close()
        if abort_on_exit and state == "starting":
            # Left while the start was on its way: its reply tells whether the run began.
            try:
                state = "running" if client._finish_replies() == "+OK" else "idle"
            except TelectlError:
                pass
        if abort_on_exit and state == "running":
            _abort_left_run(client, device)
