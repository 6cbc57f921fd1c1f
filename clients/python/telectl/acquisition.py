"""Following an acquisition on the status port."""

import dataclasses
import re

from .connection import LineSocket
from .errors import AcquisitionError, TelectlError

_NUMBER = re.compile(r"-?\d+(?:\.\d*)?(?:[eE][-+]?\d+)?")
# Lines of one tick arrive together; a pause this long ends a group of progress lines.
_GROUP_PAUSE = 0.02


@dataclasses.dataclass
class Progress:
    """The state of a followed acquisition, as the status port last reported it.

    ``acquisition`` counts the frames of the current repetition and ``count`` is the frames per repetition (None
    for an endless integral count); progress values are fractions from 0 to 1; ``completed`` counts the
    "ACQ_STATUS: OneAcqCompleted" lines seen; ``messages`` holds the host's "ACQ_MSG" texts; ``finished`` is set
    on the last progress of a run."""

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
    finished: bool = False
    messages: list = dataclasses.field(default_factory=list)

    def copy(self):
        """A snapshot that later updates do not change."""
        return dataclasses.replace(self, messages=list(self.messages))


def _number(text):
    match = _NUMBER.search(text)
    return float(match.group(0)) if match else 0.0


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


def follow_acquisition(client, device, name, timeout):
    """Generator behind :meth:`Telectl.acquire`: connects the status port, starts the run, yields progress."""
    status = LineSocket(client.host, client.status_port, client.timeout)
    try:
        if status.poll(0.05):
            # The status server refuses a second client with a text and closes at once: read_line raises that.
            line = status.read_line(1.0)
            raise TelectlError(None, "unexpected line on the status port: %r" % line)
        try:
            client.start(device)
        except TelectlError as e:
            raise AcquisitionError(e.code, "start refused: %s" % e.message) from None
        prefix = "DEV[%s] " % name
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
            if message == "ACQ_STATUS: started" and not started:
                started = True
                continue
            outcome = _apply(progress, message)
            if outcome == "finished":
                progress.finished = True
                if not _complete(progress):
                    raise AcquisitionError(None, "acquisition aborted or ended early", progress.copy())
                yield progress.copy()
                return
            if outcome == "timeout":
                raise AcquisitionError(None, "the server reports a time-out (no progress)", progress.copy())
            changed = True
    finally:
        status.close()
