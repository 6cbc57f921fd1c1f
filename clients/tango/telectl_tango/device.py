"""The Tango device of one detector behind telectl."""

import dataclasses
import os
import re
import threading
import time

import numpy
import tango
from tango import AttrWriteType, DevState
from tango.server import Device, attribute, command, device_property

import telectl
import telectl.values
from telectl.frames import OUTPUT_MODES

from .frames import FrameSettings
from .link import Link, Unreachable

FRAME_SIDE = 256  # pixels per row and per column of one chip
MAX_IMAGE_SIDE = 256 * 16
# A run whose status lines stop for this long (telectl reports every 0.1 s while a run goes) is not running.
RUN_SILENCE = 5.0
# How often an idle detector is checked for being plugged in (one host read).
PROBE_PERIOD = 1.0
OUTPUT_MODES = list(OUTPUT_MODES)  # the host's labels, in value order
_DAC_WORD = re.compile(r"^([A-Za-z][A-Za-z0-9_]*)=(-?\d+)$")


@dataclasses.dataclass
class Run:
    """A run started through this device, as its status lines tell it."""

    settings: FrameSettings
    accepted: bool = False  # the host answered the start
    started: bool = False  # its "started" line came: the lines after it are this run's
    stopping: bool = False  # stopAcq or abortAcq asked
    index: int = 0  # frames done in the current repetition
    count: object = None
    repetition: int = 0
    repetition_before: int = 0  # the repetition of the report before this one: completed frames belong to it
    repetitions: int = 0
    total: float = 0.0
    error: str = ""
    last_line: float = 0.0

    def complete(self):
        if self.total >= 99.95:
            return True
        frames_done = self.count is not None and self.count > 0 and self.index >= self.count
        return frames_done and (self.repetitions == 0 or self.repetition >= self.repetitions)


def _fail(reason, text, origin):
    tango.Except.throw_exception(reason, text, origin)


class TelectlDetector(Device):
    """One detector of the acquisition host, reached through telectl's command and status ports.

    States: ON ready, RUNNING acquiring, FAULT telectl unreachable or the last run ended in an error, DISABLE the
    detector unplugged. Change events (State, Status, acq_status, last_image_ready, progress) are pushed as telectl's
    status lines arrive."""

    TelectlHost = device_property(dtype=str, default_value="localhost", doc="host that runs telectl")
    CommandPort = device_property(dtype=int, default_value=3000, doc="telectl's command port")
    StatusPort = device_property(dtype=int, default_value=3001, doc="telectl's status port")
    DetectorName = device_property(dtype=str, default_value="", doc="the detector's telectl device name")

    # -- life -------------------------------------------------------------------------------------------------------

    def init_device(self):
        super().init_device()
        self._lock = threading.Lock()  # the fields below
        self._name = self.DetectorName.strip()
        self._link_down = "connecting to telectl"
        self._unplugged = ""
        self._fault = ""
        self._host_message = ""
        self._run = None
        self._settings = None  # of the prepared or the current run
        self._frame_repetitions = {}  # frame -> repetition, for the frames of the current run
        self._last_ready = -1
        self._progress = 0
        self._announce = []  # frames whose last_image_ready event is due
        self._outbox = []  # what the device showed at each change, for the publisher
        # The threads of this life of the device (Tango's Init ends it and starts another).
        self._life = threading.Event()
        self._pending = threading.Event()
        self._wake = threading.Event()
        for name in ("State", "Status", "acq_status", "last_image_ready", "progress"):
            self.set_change_event(name, True, False)
        threading.Thread(target=self._publisher, args=(self._life, self._pending), daemon=True,
                         name="events " + self._name).start()
        self._publish()
        if not self._name:
            self._link = None
            with self._lock:
                self._fault = "the property DetectorName is empty: it names the detector in telectl"
            self._publish()
            return
        self._link = Link.shared(self.TelectlHost, self.CommandPort, self.StatusPort)
        threading.Thread(target=self._watch, args=(self._life, self._wake), daemon=True,
                         name="watch " + self._name).start()
        self._link.attach(self._name, self)

    def delete_device(self):
        self._life.set()
        self._wake.set()
        self._pending.set()
        if self._link is not None:
            self._link.detach(self._name, self)

    # -- state ------------------------------------------------------------------------------------------------------

    def _summary(self):
        """State, Status and acq_status from the fields (lock held)."""
        where = "detector %s" % (self._name or "(no name)")
        if self._link_down:
            return DevState.FAULT, "%s: %s" % (where, self._link_down), "Fault"
        if self._unplugged:
            return DevState.DISABLE, "%s: %s" % (where, self._unplugged), "Fault"
        if self._fault:
            return DevState.FAULT, "%s: %s" % (where, self._fault), "Fault"
        run = self._run
        if run is not None and (run.accepted or run.started):
            count = "endless" if not run.count else "%d" % run.count
            text = "%s: acquiring, frame %d of %s" % (where, run.index, count)
            return DevState.RUNNING, text, "Running"
        text = "%s: ready" % where
        if self._host_message:
            text += " (host: %s)" % self._host_message
        return DevState.ON, text, "Ready"

    def _publish(self):
        """Queues what the device shows now; the publisher pushes an event for every attribute that changed. Events
        leave from that one thread, in the order of the changes: a thread that pushes may wait for the device's
        monitor, which a client's call holds while it waits for this device's fields."""
        with self._lock:
            state, status, acq_status = self._summary()
            announce, self._announce = self._announce, []
            self._outbox.append((state, status, acq_status, announce, self._progress))
        self._pending.set()

    def _publisher(self, life, pending):
        with tango.EnsureOmniThread():
            published = {}
            while not life.is_set():
                pending.wait()
                pending.clear()
                with self._lock:
                    snapshots, self._outbox = self._outbox, []
                for snapshot in snapshots:
                    if not life.is_set():
                        self._push(published, *snapshot)

    def _push(self, published, state, status, acq_status, announce, progress):
        # Tango takes a State or Status event's value from what was set, not from the push.
        if published.get("State") != state:
            self.set_state(state)
            self.push_change_event("State", state)
        if published.get("Status") != status:
            self.set_status(status)
            self.push_change_event("Status", status)
        for frame in announce:
            self.push_change_event("last_image_ready", frame)
        if published.get("progress") != progress:
            self.push_change_event("progress", progress)
        if published.get("acq_status") != acq_status:
            self.push_change_event("acq_status", acq_status)
        published.update(State=state, Status=status, acq_status=acq_status, progress=progress)

    def dev_state(self):
        with self._lock:
            return self._summary()[0]

    def dev_status(self):
        with self._lock:
            return self._summary()[1]

    # -- from the link ----------------------------------------------------------------------------------------------

    def on_link_up(self):
        with self._lock:
            self._link_down = ""
            self._run = None
        self._wake.set()  # is the detector there?
        self._publish()

    def on_link_down(self, message):
        with self._lock:
            # A run's end is unknown without the host; a restarted host has none.
            self._link_down = message
            self._run = None
        self._publish()

    def on_status(self, message, when):
        key, _, value = message.partition(": ")
        abort = False
        with self._lock:
            run = self._run
            if run is None:
                return
            run.last_line = when
            if not run.started:
                # The host sends "started" before it answers the start: lines before it are of an earlier run.
                run.started = message == "ACQ_STATUS: started"
                return
            if key == "ACQ_STATUS":
                if value == "finished":
                    self._run = None
                    if run.error:
                        self._fault = run.error
                        # telectl stopped following a run the host may still be making: leave the detector free.
                        abort = True
                    elif not run.stopping and not run.complete():
                        count = "endless" if not run.count else "%d" % run.count
                        self._fault = "the run ended early, at frame %d of %s" % (run.index, count)
                elif value == "OneAcqCompleted":
                    self._frame_done(run)
                elif value == "TimeOut":
                    if not run.error:
                        run.error = "the host reports a time-out: no frame came in time; the run was aborted"
                        abort = not run.stopping
                elif value.startswith("Error"):
                    run.error = "the run failed: %s" % value
            elif key == "ACQ_AcquisitionRunTime":
                run.repetition_before = run.repetition
            elif key == "ACQ_Acquisition":
                index, _, count = value.partition("/")
                if index.isdigit():
                    run.index = int(index)
                    self._progress = run.index
                run.count = int(count) if count.isdigit() else None
            elif key == "ACQ_Repetitions":
                done, _, total = value.partition("/")
                if done.lstrip("-").isdigit() and total.isdigit():
                    run.repetition, run.repetitions = int(done), int(total)
            elif key == "ACQ_TotalProgress":
                try:
                    run.total = float(value.rstrip("%"))
                except ValueError:
                    pass
            elif key == "ACQ_MSG":
                self._host_message = value
        if abort:
            threading.Thread(target=self._abort_quietly, daemon=True).start()
        self._publish()

    def _frame_done(self, run):
        """A frame completed (lock held): every frame up to it is announced, in order."""
        frame = run.index - 1
        first = self._last_ready + 1
        if frame < first:  # a new repetition starts again at frame 0
            first = 0
        for k in range(first, frame + 1):
            self._frame_repetitions[k] = run.repetition_before
            self._announce.append(k)
        self._last_ready = frame

    def _abort_quietly(self):
        try:
            self._link.call(lambda t: t.abort(self._name))
        except (Unreachable, telectl.TelectlError):
            pass

    # -- the watcher: a silent run, an unplugged detector -----------------------------------------------------------

    def _watch(self, life, wake):
        with tango.EnsureOmniThread():
            while not life.is_set():
                wake.wait(PROBE_PERIOD)
                wake.clear()
                if not life.is_set():
                    self._check()

    def _check(self):
        with self._lock:
            if self._link_down:
                return
            run = self._run
            if run is not None and run.last_line and time.monotonic() - run.last_line > RUN_SILENCE:
                self._run = None
                self._fault = "no status line for the run in %.0f s; the run was aborted" % RUN_SILENCE
        if run is not None:
            if self._run is None:
                self._abort_quietly()
                self._publish()
            return
        try:
            problem = self._link.call(self._probe)
        except Unreachable:
            return
        except (telectl.TelectlError, ValueError) as e:
            problem = "cannot check the detector: %s" % e
        with self._lock:
            self._unplugged = problem
        self._publish()

    def _probe(self, t):
        """Empty when the detector answers a host read (one of its hardware items), else why not."""
        try:
            names = t.devices().values()
            if self._name not in names:
                return "telectl has no detector of this name (it has %s)" % ", ".join(sorted(names))
            items = [name for name in t.listvariables(self._name) if name.startswith("HW_")]
            if items:
                t.gettext(self._name, items[0])
        except (telectl.ConnectionClosed, telectl.TelectlTimeout):
            raise  # the link's, not the detector's
        except telectl.TelectlError as e:
            return "unplugged: the host cannot read it (%s)" % e
        return ""

    # -- talking to telectl -----------------------------------------------------------------------------------------

    def _host(self, action, what):
        """action(client) on the shared connection; a failure becomes a DevFailed saying what failed and why."""
        if self._link is None:
            _fail("TelectlConfiguration", self._fault, what)
        try:
            return self._link.call(action)
        except Unreachable as e:
            _fail("TelectlUnreachable", str(e), what)
        except telectl.TelectlError as e:
            self._wake.set()  # a failing host read or write may be an unplugged detector
            _fail("TelectlError", "%s: telectl answered %s" % (what, e), what)
        except ValueError as e:
            _fail("TelectlValue", "%s: %s" % (what, e), what)

    def _get(self, name):
        return self._host(lambda t: t.getval(self._name, name), "read " + name)

    def _set(self, assignments, what):
        def action(t):
            try:
                t.setvals(self._name, assignments)
            except telectl.TelectlError as e:
                if e.code == -14:
                    # telectl keeps a value its host refused: read back what the host kept.
                    try:
                        t.loadvariables(self._name)
                    except telectl.TelectlError:
                        pass
                raise

        self._host(action, what)

    def _read_settings(self, t):
        v = t.getvals(self._name, ["ACQ_FileName", "ACQ_FileOutputEnabled", "ACQ_FileOutputMode", "ACQ_AcqType",
                                   "ACQ_AcqCount", "ACQ_RepeatEnabled", "ACQ_RepeatCount", "ACQ_RepeatOutputType",
                                   "ACQ_RepeatDigits"])
        return FrameSettings(v["ACQ_FileName"], bool(v["ACQ_FileOutputEnabled"]), int(v["ACQ_FileOutputMode"]),
                             int(v["ACQ_AcqType"]), int(v["ACQ_AcqCount"]), bool(v["ACQ_RepeatEnabled"]),
                             int(v["ACQ_RepeatCount"]), int(v["ACQ_RepeatOutputType"]), int(v["ACQ_RepeatDigits"]))

    def _ready_for(self, what):
        with self._lock:
            if self._link is not None and self._link_down:
                _fail("TelectlUnreachable", self._link_down, what)
            if self._unplugged:
                _fail("TelectlDisabled", "detector %s: %s" % (self._name, self._unplugged), what)
            if self._run is not None:
                _fail("TelectlBusy", "detector %s is acquiring; stopAcq or abortAcq first" % self._name, what)

    # -- acquisition attributes -------------------------------------------------------------------------------------

    @attribute(dtype=float, access=AttrWriteType.READ_WRITE, unit="s", doc="exposure time of a frame")
    def acq_expo_time(self):
        return float(self._get("ACQ_AcqTime"))

    @acq_expo_time.write
    def acq_expo_time(self, value):
        self._set({"ACQ_AcqTime": float(value)}, "write acq_expo_time")

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE, doc="frames of a run (0: endless)")
    def acq_nb_frames(self):
        return int(self._get("ACQ_AcqCount"))

    @acq_nb_frames.write
    def acq_nb_frames(self, value):
        self._set({"ACQ_AcqCount": int(value)}, "write acq_nb_frames")

    @attribute(dtype=str, doc="Ready, Running or Fault")
    def acq_status(self):
        with self._lock:
            return self._summary()[2]

    @attribute(dtype=int, doc="the last frame of the run that can be read (-1 before the first)")
    def last_image_ready(self):
        with self._lock:
            return self._last_ready

    @attribute(dtype=int, doc="frames done in the current run")
    def progress(self):
        with self._lock:
            return self._progress

    @attribute(dtype=int, doc="chips of the detector")
    def chips(self):
        return self._host(self._chip_count, "read chips")

    @attribute(dtype=int, unit="px", doc="columns of an image: 256 per chip, chips side by side")
    def image_width(self):
        return FRAME_SIDE * self._host(self._chip_count, "read image_width")

    @attribute(dtype=int, unit="px", doc="rows of an image")
    def image_height(self):
        return FRAME_SIDE

    @attribute(dtype=str, doc="pixel type of the images: unsigned 32-bit counts")
    def image_type(self):
        return "Bpp32"

    # -- saving -----------------------------------------------------------------------------------------------------

    def _file_name(self):
        return str(self._get("ACQ_FileName"))

    @staticmethod
    def _split(name):
        """(directory with its separator, stem, extension) of a host file name."""
        cut = max(name.rfind("/"), name.rfind("\\")) + 1
        directory, base = name[:cut], name[cut:]
        dot = base.rfind(".")
        return (directory, base[:dot], base[dot:]) if dot > 0 else (directory, base, "")

    @attribute(dtype=str, access=AttrWriteType.READ_WRITE,
               doc="directory of the host's frame files; empty: the host writes none")
    def saving_directory(self):
        if not self._get("ACQ_FileOutputEnabled"):
            return ""
        directory = self._split(self._file_name())[0]
        return directory[:-1] if len(directory) > 1 else directory

    @saving_directory.write
    def saving_directory(self, value):
        if not value:
            self._set({"ACQ_FileOutputEnabled": False}, "write saving_directory")
            return
        _, stem, extension = self._split(self._file_name())
        separator = "\\" if "\\" in value and "/" not in value else "/"
        directory = value if value.endswith(("/", "\\")) else value + separator
        name = directory + (stem or "frame") + (extension or ".txt")
        self._set({"ACQ_FileName": name, "ACQ_FileOutputEnabled": True}, "write saving_directory")

    @attribute(dtype=str, access=AttrWriteType.READ_WRITE,
               doc="first part of the frame files' names (the host adds the frame number and the extension)")
    def saving_prefix(self):
        return self._split(self._file_name())[1]

    @saving_prefix.write
    def saving_prefix(self, value):
        if not value or any(c in value for c in "/\\"):
            _fail("TelectlValue", "a prefix is a file name without directory, not %r" % value, "write saving_prefix")
        directory, _, extension = self._split(self._file_name())
        self._set({"ACQ_FileName": directory + value + (extension or ".txt")}, "write saving_prefix")

    @attribute(dtype=str, access=AttrWriteType.READ_WRITE,
               doc="end of the frame files' names, after the frame number (e.g. .bin)")
    def saving_suffix(self):
        return self._split(self._file_name())[2]

    @saving_suffix.write
    def saving_suffix(self, value):
        if not value.startswith(".") or any(c in value for c in "/\\"):
            _fail("TelectlValue", "a suffix is an extension such as .bin, not %r" % value, "write saving_suffix")
        directory, stem, _ = self._split(self._file_name())
        self._set({"ACQ_FileName": directory + (stem or "frame") + value}, "write saving_suffix")

    @attribute(dtype=str, access=AttrWriteType.READ_WRITE, doc="the host's output mode: " + ", ".join(OUTPUT_MODES))
    def saving_format(self):
        mode = int(self._get("ACQ_FileOutputMode"))
        return OUTPUT_MODES[mode] if 0 <= mode < len(OUTPUT_MODES) else str(mode)

    @saving_format.write
    def saving_format(self, value):
        if value not in OUTPUT_MODES:
            _fail("TelectlValue", "unknown format %r; the formats: %s" % (value, ", ".join(OUTPUT_MODES)),
                  "write saving_format")
        self._set({"ACQ_FileOutputMode": OUTPUT_MODES.index(value)}, "write saving_format")

    # -- DACs -------------------------------------------------------------------------------------------------------

    def _chip_count(self, t):
        return t.getchipscount(self._name)

    def _dac_of_every_chip(self, dac, value, what):
        def action(t):
            for chip in range(self._chip_count(t)):
                t.setdacs(self._name, {dac: int(value)}, chip)

        self._host(action, what)

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE,
               doc="THL of the chips (read: chip 0's; write: every chip's)")
    def threshold(self):
        return self._host(lambda t: t.getdacs(self._name, 0)["THL"], "read threshold")

    @threshold.write
    def threshold(self, value):
        self._dac_of_every_chip("THL", value, "write threshold")

    @attribute(dtype=int, access=AttrWriteType.READ_WRITE,
               doc="THH of the chips (read: chip 0's; write: every chip's)")
    def threshold_high(self):
        return self._host(lambda t: t.getdacs(self._name, 0)["THH"], "read threshold_high")

    @threshold_high.write
    def threshold_high(self, value):
        self._dac_of_every_chip("THH", value, "write threshold_high")

    @attribute(dtype=(str,), max_dim_x=64, access=AttrWriteType.READ_WRITE,
               doc='one entry per chip: "NAME=value" words of its DACs; a write sets the named DACs of each chip given')
    def dacs(self):
        def action(t):
            return [" ".join("%s=%d" % item for item in t.getdacs(self._name, chip).items())
                    for chip in range(self._chip_count(t))]

        return self._host(action, "read dacs")

    @dacs.write
    def dacs(self, entries):
        changes = []
        for chip, entry in enumerate(entries):
            settings = {}
            for word in entry.split():
                match = _DAC_WORD.match(word)
                if not match:
                    _fail("TelectlValue", "chip %d: %r is not NAME=value" % (chip, word), "write dacs")
                settings[match.group(1)] = int(match.group(2))
            changes.append(settings)

        def action(t):
            chips = self._chip_count(t)
            if len(changes) > chips:
                raise ValueError("%d entries for %d chips" % (len(changes), chips))
            for chip, settings in enumerate(changes):
                known = t.getdacs(self._name, chip)
                unknown = sorted(set(settings) - set(known))
                if unknown:
                    raise ValueError("chip %d has no DAC %s" % (chip, ", ".join(unknown)))
            for chip, settings in enumerate(changes):
                if settings:
                    t.setdacs(self._name, settings, chip)

        self._host(action, "write dacs")

    # -- images -----------------------------------------------------------------------------------------------------

    def _frame(self, frame, what):
        with self._lock:
            settings = self._settings
            repetition = self._frame_repetitions.get(frame)
            last = self._last_ready
        if settings is None or last < 0:
            _fail("TelectlNoImage", "no frame yet: start a run", what)
        if frame < 0 or repetition is None:
            _fail("TelectlNoImage", "frame %d is not ready (last_image_ready is %d)" % (frame, last), what)
        if not settings.enabled or settings.mode == 6:
            _fail("TelectlNoImage", "the host writes no frame files (saving_directory empty, or saving_format "
                  "\"No file\"); last_picture gives the host's picture of the last frame", what)
        path = settings.local_path(settings.frame_name(frame, repetition))
        chips = self._host(self._chip_count, what)
        try:
            if settings.mode == 3:
                # A binary matrix gives its own width: chips side by side.
                size = os.path.getsize(path)
                shape = (FRAME_SIDE, max(size // 4 // FRAME_SIDE, 1))
            elif settings.mode == 0:
                shape = None
            else:
                shape = (FRAME_SIDE, FRAME_SIDE * chips)
            counts = telectl.read_frame(path, settings.mode, shape)
        except OSError as e:
            _fail("TelectlNoImage", "the frame file %s cannot be read here (%s); where the host's files are not "
                  "reachable from this machine, last_picture gives the host's picture" % (path, e.strerror), what)
        except ValueError as e:
            _fail("TelectlNoImage", "the frame file cannot be read: %s" % e, what)
        return counts.astype(numpy.uint32)

    @attribute(dtype=((numpy.uint32,),), max_dim_x=MAX_IMAGE_SIDE, max_dim_y=MAX_IMAGE_SIDE,
               doc="counts of the last frame, read from the host's frame file")
    def last_image(self):
        with self._lock:
            last = self._last_ready
        return self._frame(last, "read last_image")

    @attribute(dtype=tango.DevEncoded, doc="the host's PNG picture of the last frame (grey levels, not counts)")
    def last_picture(self):
        return "PNG", self._host(lambda t: t.getlastframe(self._name), "read last_picture")

    @command(dtype_in=int, doc_in="frame number in the current run",
             dtype_out=(numpy.uint32,), doc_out="its counts, row after row (image_width per row)")
    def readImage(self, frame):
        return self._frame(frame, "readImage").ravel()

    # -- commands ---------------------------------------------------------------------------------------------------

    @command
    def prepareAcq(self):
        """Reads the host's settings for the next run; last_image_ready goes back to -1."""
        self._prepare("prepareAcq")

    def _prepare(self, what):
        self._ready_for(what)
        settings = self._host(self._read_settings, what)
        with self._lock:
            self._settings = settings
            self._frame_repetitions = {}
            if self._last_ready != -1:
                self._announce.append(-1)
            self._last_ready = -1
            self._progress = 0
            self._fault = ""
        self._publish()

    @command
    def startAcq(self):
        """Starts a run of acq_nb_frames frames of acq_expo_time each."""
        self._prepare("startAcq")
        with self._lock:
            run = self._run = Run(self._settings, last_line=time.monotonic())
        try:
            self._host(lambda t: t.start(self._name), "startAcq")
        except tango.DevFailed:
            with self._lock:
                if self._run is run:
                    self._run = None
            raise
        with self._lock:
            run.accepted = True
            run.last_line = time.monotonic()
        self._publish()

    def _stop(self, what):
        with self._lock:
            if self._run is not None:
                self._run.stopping = True
        self._host(lambda t: t.abort(self._name), what)

    @command
    def stopAcq(self):
        """Ends the run after the frame in progress (the host aborts it); the device goes back to ON."""
        self._stop("stopAcq")

    @command
    def abortAcq(self):
        """Aborts the run at once; the device goes back to ON."""
        self._stop("abortAcq")

    @command
    def reset(self):
        """Clears FAULT: aborts a run still going, connects to telectl again when it is away, checks the detector."""
        with self._lock:
            self._fault = ""
        if self._link is None:
            return
        if self._link.up:
            self._stop("reset")
        else:
            self._link.reconnect()
        self._wake.set()
        self._publish()

    def _dac_transfer(self, word, deferred, what):
        def action(t):
            try:
                t.command("%s %s" % (word, telectl.values.selector(self._name)))
            except telectl.TelectlError as e:
                if e.code != deferred:
                    raise
                raise telectl.TelectlError(e.code, "the detector is busy: the host does it when the run ends (%s)"
                                           % e.message) from None

        self._host(action, what)

    @command
    def saveDacs(self):
        """Writes the DAC settings to the detector; while it acquires the host refuses and saves them at the run's
        end (a DevFailed says so)."""
        self._dac_transfer("savedacs", -23, "saveDacs")

    @command
    def loadDacs(self):
        """Reads the DAC settings from the detector; while it acquires the host refuses and loads them later."""
        self._dac_transfer("loaddacs", -22, "loadDacs")
