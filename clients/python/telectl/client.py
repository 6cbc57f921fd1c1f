"""The command-port connection and its typed calls."""

import base64
import collections
import time
import weakref

from . import errors, values
from .acquisition import follow_acquisition
from .connection import LineSocket, interrupts_deferred
from .errors import ConnectionClosed, TelectlError, TelectlTimeout

BANNER_PREFIX = "### CORVANE Telectl"
DEFAULT_PORT = 3000
DEFAULT_STATUS_PORT = 3001

Variable = collections.namedtuple("Variable", "name type minimum maximum editable options remark")
Variable.__doc__ = """One variable of a device as "listvariables <dev> detail" describes it."""
Dac = collections.namedtuple("Dac", "value analog maximum")
Dac.__doc__ = """One DAC of a chip: its setting, its measured level (None when not measured) and its largest setting."""
FunctionInfo = collections.namedtuple("FunctionInfo", "description inputs outputs")
FunctionInfo.__doc__ = """A host function: its description and its parameters as (count, type, description)."""
FilterParam = collections.namedtuple("FilterParam", "index name type count description value")
FilterParam.__doc__ = """One parameter of a host filter, with its value text."""


def _numbered(lines):
    """Lines "<number>=<name>" as a dict of number -> name, in their order."""
    result = {}
    for line in lines:
        number, _, name = line.partition("=")
        result[int(number)] = name
    return result


def connect(host="localhost", port=DEFAULT_PORT, timeout=10.0, status_port=None):
    """Opens a connection to the command port; use it as a context manager. See :class:`Telectl`.

    ``status_port`` is the port that :meth:`Telectl.acquire` follows runs on; None means the command port + 1."""
    return Telectl(host, port, timeout=timeout, status_port=status_port)


class Telectl:
    """A connection to the command port of the telectl plug-in.

    Each call sends one command and returns its data lines (or a typed value); an "-ERR" reply raises
    :class:`TelectlError` with the server's code and message. Notification lines ("@NEW_DEVICE", "@DACS_SAVED",
    ...) never mix into replies: they are queued and read with :meth:`notifications`; "@NOOP" is dropped.
    ``timeout`` bounds every wait for the server (None waits for ever); after a time-out the connection is closed,
    because a late reply could no longer be told from the next one. The status port (for :meth:`acquire`) is
    ``status_port``, by default the command port plus one.
    """

    def __init__(self, host="localhost", port=DEFAULT_PORT, timeout=10.0, status_port=None):
        self.host = host
        self.port = port
        self.timeout = timeout
        self.status_port = port + 1 if status_port is None else status_port
        self._notes = collections.deque()
        self._variables = {}
        self._unanswered = 0  # commands sent whose reply was not read to its end (a Ctrl-C while waiting)
        self._runs = weakref.WeakSet()  # acquire() generators not yet closed
        self._line = LineSocket(host, port, timeout)
        try:
            self.banner = self._next_line()
        except BaseException:
            self._line.close()
            raise
        if not self.banner.startswith(BANNER_PREFIX):
            self._line.close()
            raise TelectlError(None, "not a telectl command port: %r" % self.banner)

    # -- connection ------------------------------------------------------------------------------------------------

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        """Ends the session (an empty line, then the socket is closed). Calling it again does nothing. Runs of
        :meth:`acquire` still being followed are left first, which aborts them (unless asked otherwise)."""
        for run in list(self._runs):
            try:
                run.close()
            except ValueError:
                pass  # closed from inside the run's own loop body: the run ends when that body is left
        self._line.close(farewell=True)

    @property
    def closed(self):
        """True once the connection is closed, by :meth:`close`, a time-out or the server."""
        return self._line.closed

    def _out_of_step(self):
        self._line.close(why="an interrupt left it out of step with the server's replies; connect again")

    def _next_line(self, timeout=None):
        # Every line read goes through here, so notifications are always taken out, and a status line is taken and
        # counted as one step: an interrupt comes before both or after both, never between.
        wait = self._line.timeout if timeout is None else timeout
        deadline = None if wait is None else time.monotonic() + wait
        while True:
            with interrupts_deferred(self._out_of_step):
                line = self._line.take_line()
                if line is not None and values.is_notification(line):
                    if line != "@NOOP":
                        self._notes.append(line)
                    continue
                if line is not None:
                    if values.is_status(line) and self._unanswered:
                        self._unanswered -= 1
                    return line
            self._line.wait_data(deadline, wait)  # a Ctrl-C while waiting leaves the reply for the next call
            with interrupts_deferred(self._out_of_step):
                self._line.receive()

    def _finish_replies(self):
        """Reads the rest of the replies to commands left while waiting (an interrupt), so that the next reply read
        is the next command's; returns the last status line read, or None when there was nothing left."""
        last = None
        while self._unanswered:
            line = self._next_line()
            if values.is_status(line):
                last = line
        return last

    def command(self, line):
        """Sends one command line and returns its data lines; raises TelectlError for an "-ERR" reply.

        A "+OK <text>" status line adds its text as the last data line. When an earlier command was left before
        its reply ended (a KeyboardInterrupt while waiting), the rest of that reply is read and dropped first; an
        interrupt that cuts a step itself short (a second Ctrl-C while a line is being sent) closes the connection,
        and later calls raise ConnectionClosed saying so."""
        request = self._line.encode_line(line)
        self._finish_replies()
        with interrupts_deferred(self._out_of_step):
            self._line.send_data(request)
            self._unanswered += 1  # sent and counted as one step
        data = []
        while True:
            reply = self._next_line()
            if values.is_status(reply):
                if reply.startswith("-ERR "):
                    code, message = values.parse_error(reply)
                    raise TelectlError(code, message)
                if reply != "+OK":
                    data.append(reply[4:])
                return data
            data.append(reply)

    def notifications(self, wait=0.0):
        """Takes the queued notification lines (e.g. "@NEW_DEVICE"), oldest first. With ``wait`` > 0, waits up to
        that many seconds for the first one when none is queued, and raises :class:`TelectlTimeout` when none comes;
        the connection stays open and usable after that time-out."""
        if not self._notes and wait > 0:
            self.wait_notification(lambda line: True, wait, take=False)
        notes = list(self._notes)
        self._notes.clear()
        return notes

    def wait_notification(self, accept, timeout, take=True):
        """Waits until a queued or arriving notification satisfies ``accept(line)`` and returns it (removed from the
        queue when ``take``). Raises TelectlTimeout when none comes within ``timeout`` seconds; the connection
        stays open."""
        deadline = time.monotonic() + timeout
        self._finish_replies()  # the rest of an interrupted reply is not a notification
        while True:
            for line in self._notes:
                if accept(line):
                    if take:
                        self._notes.remove(line)
                    return line
            left = deadline - time.monotonic()
            if left <= 0 or not self._line.poll(left):
                raise TelectlTimeout("no matching notification within %s s" % timeout)
            line = self._line.read_line()
            if not values.is_notification(line):
                raise TelectlError(None, "unexpected line outside a reply: %r" % line)
            if line != "@NOOP":
                self._notes.append(line)

    def ping(self):
        """Sends "noop"; returns the round-trip time in seconds."""
        start = time.monotonic()
        self.command("noop")
        return time.monotonic() - start

    # -- general ---------------------------------------------------------------------------------------------------

    def help(self):
        """The names of every command the server knows."""
        return self.command("help")

    def getcorvanename(self):
        """The host's name as the server gives it."""
        return self.command("getcorvanename")[0]

    def setcorvanename(self, name):
        """Changes the name that getcorvanename returns."""
        self.command("setcorvanename " + name)

    # -- devices ---------------------------------------------------------------------------------------------------

    def getdevcount(self):
        """The number of devices."""
        return int(self.command("getdevcount")[0])

    def devices(self):
        """The devices as a dict of number -> name, in list order."""
        if self.getdevcount() == 0:
            return {}
        return _numbered(self.command("getdevname all"))

    def getdevname(self, device):
        """The name of a device (given by number or name)."""
        line = self.command("getdevname " + values.selector(device))[0]
        return line.partition("=")[2]

    def getchipscount(self, device):
        """The number of chips of a device."""
        return int(self.command("getchipscount " + values.selector(device))[0])

    def findnewdevices(self):
        """Asks the host to look for new devices; each one found is announced by a "@NEW_DEVICE" notification."""
        self.command("findnewdevices")

    def reconnectdevice(self, device):
        """Asks the host to reconnect a device."""
        self.command("reconnectdevice " + values.selector(device))

    # -- variables -------------------------------------------------------------------------------------------------

    def listvariables(self, device):
        """Every variable of a device as a dict of name -> :class:`Variable` (type, range, editable, options)."""
        result = {}
        for line in self.command("listvariables %s detail" % values.selector(device)):
            fields = line.split("|")
            if len(fields) < 5:
                continue
            name, minimum, maximum, editable = fields[:4]
            type_name = fields[4]
            options = fields[5].split(",") if len(fields) > 6 and fields[5] else []
            remark = fields[6] if len(fields) > 7 else ""
            result[name] = Variable(name, type_name, float(minimum), float(maximum), editable == "E", options, remark)
        self._variables[values.selector(device)] = result
        return result

    def _type_of(self, device, name):
        key = values.selector(device)
        known = self._variables.get(key)
        if known is None or name not in known:
            known = self.listvariables(device)
        variable = known.get(name)
        return variable.type if variable else None

    def getval(self, device, name):
        """The value of one variable as a Python value: bool, int, float, str, or a list for a hardware item of
        several elements."""
        text = self.command("getval %s %s" % (values.selector(device), name))[0]
        return values.from_text(text, self._type_of(device, name))

    def getvals(self, device, names):
        """Several variables at once: a dict of name -> value."""
        return {name: self.getval(device, name) for name in names}

    def gettext(self, device, name):
        """The value of one variable as the server's text, unconverted."""
        return self.command("getval %s %s" % (values.selector(device), name))[0]

    def _setval_line(self, device, name, value):
        if values.needs_integer_check(value) and self._type_of(device, name) in values.INTEGER_TYPES:
            value = values.integral(value, name)
        return "setval %s %s" % (values.selector(device), values.assignment(name, value))

    def setval(self, device, name, value):
        """Sets one variable from a Python value (bool, int, float, str, list, or :class:`Ref` to a constant).

        An integer variable refuses a bool or a real number with a fraction (ValueError, nothing sent): the server
        would read 10.7 as 10 and True as 1. Whole reals (10.0) are sent as integers. Text goes as it is."""
        self.command(self._setval_line(device, name, value))

    def setvals(self, device, assignments=None, **more):
        """Sets several variables, in the order given: a dict of name -> value and/or keyword arguments. Every value
        is checked before the first is sent."""
        items = list((assignments or {}).items()) + list(more.items())
        for line in [self._setval_line(device, name, value) for name, value in items]:
            self.command(line)

    def constants(self, device):
        """The constants of a device as a dict of name -> text."""
        result = {}
        for line in self.command("listvariables %s values" % values.selector(device)):
            name, _, text = line.partition("=")
            if name.startswith("CONST_"):
                result[name[len("CONST_"):]] = text
        return result

    def addconstant(self, device, name, value):
        """Adds a constant (or replaces one), kept in telectl.ini; it is then the variable CONST_<name>."""
        self.command("addconstant %s %s" % (values.selector(device), values.assignment(name, value)))
        self._variables.pop(values.selector(device), None)

    def loadvariables(self, device):
        """Reads every parameter block and the DACs of a device from the host."""
        self.command("loadvariables " + values.selector(device))

    def savevariables(self, device):
        """Writes every parameter block and the DACs of a device to the host."""
        self.command("savevariables " + values.selector(device))

    # -- DACs ------------------------------------------------------------------------------------------------------

    def dac_info(self, device, chip=0):
        """The DACs of one chip as a dict of name -> :class:`Dac` (setting, measured level, largest setting)."""
        settings, levels, maxima = {}, {}, {}
        for line in self.command("getdacs %s %d" % (values.selector(device), chip)):
            key, _, text = line.partition("=")
            if key.startswith("A_"):
                levels[key[2:]] = None if text == "NA" else float(text)
            elif key.startswith("M_"):
                maxima[key[2:]] = int(text)
            else:
                settings[key] = int(text)
        return {name: Dac(v, levels.get(name), maxima.get(name)) for name, v in settings.items()}

    def getdacs(self, device, chip=0):
        """The DAC settings of one chip as a dict of name -> int, in the host's order."""
        return {name: dac.value for name, dac in self.dac_info(device, chip).items()}

    def setdacs(self, device, settings, chip=0):
        """Sets DACs of one chip from a dict of name -> int; each is written to the device at once. While the device
        is busy the server refuses the write (-14) and saves the values when the device is free again. A bool or a
        real number with a fraction raises ValueError before anything is sent."""
        lines = []
        for name, value in settings.items():
            variable = "DACV_%s[%d]" % (name, chip)
            word = values.assignment(variable, values.integral(value, variable))
            lines.append("setval %s %s" % (values.selector(device), word))
        for line in lines:
            self.command(line)

    def _deferred(self, line, refused_code, done, failed, timeout):
        try:
            self.command(line)
            return False
        except TelectlError as e:
            if e.code != refused_code:
                raise
        outcome = self.wait_notification(lambda n: n in (done, failed), self.timeout if timeout is None else timeout)
        if outcome == failed:
            raise TelectlError(refused_code, "%s: the device stayed busy; the server tries again later" % failed[1:])
        return True

    def loaddacs(self, device, timeout=None):
        """Reads the DACs from the device. When the device is busy the server defers the load; this call then waits
        (up to ``timeout`` seconds, default the connection's) for "@DACS_LOADED", raising TelectlError when
        "@DACS_LOADING_FAILED" comes instead. Returns True when the load was deferred."""
        return self._deferred("loaddacs " + values.selector(device), errors.DACS_LOAD_DEFERRED, "@DACS_LOADED", "@DACS_LOADING_FAILED",
                              timeout)

    def savedacs(self, device, timeout=None):
        """Writes the DACs to the device; deferred and awaited like :meth:`loaddacs` ("@DACS_SAVED" or
        "@DACS_SAVING_FAILED"). The deferred save runs when the device's acquisition completes."""
        return self._deferred("savedacs " + values.selector(device), errors.DACS_SAVE_DEFERRED, "@DACS_SAVED", "@DACS_SAVING_FAILED",
                              timeout)

    def setdefaultdacs(self, device):
        """Has the host set its default DACs, then reads them back."""
        self.command("setdefaultdacs " + values.selector(device))

    # -- acquisition -----------------------------------------------------------------------------------------------

    def start(self, device):
        """Starts an acquisition without following it (see :meth:`acquire`)."""
        self.command("start " + values.selector(device))

    def abort(self, device):
        """Aborts a device's acquisition."""
        self.command("abort " + values.selector(device))

    def acquire(self, device, timeout=10.0, abort_on_exit=True):
        """Starts an acquisition and yields its :class:`~telectl.Progress` while it runs::

            for p in t.acquire(0):
                print(p.acquisition, p.count, p.total_progress)

        The status port is connected before the start, so no line of a fast run is missed. The generator returns
        when the run has finished; it raises :class:`AcquisitionError` when the host refuses the start (saying so
        when the device is busy with a run), when the run is aborted or ends before its frames, when the server
        reports "ACQ_STATUS: TimeOut", or at its end when the server reported an error (a frame file the host could
        not write), and :class:`TelectlTimeout` when no status line comes for ``timeout`` seconds. Status lines of
        other runs (other devices, or a run that was going before) are passed over.

        A run left before it has finished (KeyboardInterrupt, an exception in the loop body or here, ``break``, the
        generator closed, the connection closed) is aborted on the host, so that it does not go on writing frames
        and keep the device busy; ``abort_on_exit=False`` leaves it running (:meth:`abort` stops it later)."""
        name = self.getdevname(device)
        run = follow_acquisition(self, device, name, timeout, abort_on_exit)
        self._runs.add(run)
        return run

    # -- last frame ------------------------------------------------------------------------------------------------

    def getlastframe(self, device):
        """The PNG picture of the device's last completed frame, as bytes."""
        lines = self.command("getlastframe " + values.selector(device))
        return base64.b64decode("".join(lines), validate=True)

    def getlastframe_array(self, device):
        """The last frame's picture as a numpy array (rows x columns, 8-bit grey); needs the extras numpy and
        Pillow (``pip install ./clients/python[pictures]``). These are the picture's grey levels, 0 to 255 (the host
        scales the picture for display), not the counts: :func:`telectl.read_frame` reads the counts from the
        host's frame file."""
        import io

        import numpy
        from PIL import Image

        with Image.open(io.BytesIO(self.getlastframe(device))) as picture:
            return numpy.asarray(picture)

    # -- USB switches ----------------------------------------------------------------------------------------------

    def switchdevice(self, name, on):
        """Switches the USB power of the device with this name on (True) or off (False)."""
        self.command("switchdevice %s %s" % (values.selector(name), "on" if on else "off"))

    def listusbswitchdevices(self):
        """The device names of the USB switch list, in switch order."""
        return self.command("listusbswitchdevices")

    def reloadswitches(self):
        """Has the server read the USB switch list from telectl.ini again."""
        self.command("reloadswitches")

    # -- host functions and filters --------------------------------------------------------------------------------

    def listfunctions(self):
        """The host's callable functions as "module.function" names."""
        return self.command("listfunctions")

    def funcparams(self, function):
        """The description and parameters of a host function ("module.function") as :class:`FunctionInfo`."""
        lines = self.command("funcparams " + function)
        inputs, outputs = [], []
        for line in lines[1:]:
            kind, _, rest = line.partition(" ")
            count, _, rest = rest.partition("x ")
            type_name, _, description = rest.partition(" ")
            (inputs if kind == "I" else outputs).append((int(count), type_name, description))
        return FunctionInfo(lines[0] if lines else "", inputs, outputs)

    def execute(self, function, *args):
        """Calls a host function ("module.function") with the given arguments (one per input parameter) and returns
        one text per output parameter. A non-zero result of the host raises TelectlError with that code."""
        return self.command("execute %s(%s)" % (function, values.argument_list(args)))

    def getfilterchains(self):
        """The host's filter chains as a dict of index -> full name."""
        return _numbered(self.command("getfilterchains"))

    def getfilters(self, chain):
        """The filters of a chain (its index or full name) as a dict of filter id -> name."""
        return _numbered(self.command("getfilters %s" % chain))

    def getfilterparams(self, filter_id):
        """The parameters of a filter as a list of :class:`FilterParam`."""
        result = []
        for line in self.command("getfilterparams %d info" % filter_id):
            index, _, rest = line.partition("=")
            name, type_name, count, rest = (rest.split("|", 3) + ["", "", ""])[:4]
            description, _, value = rest.rpartition("|")
            result.append(FilterParam(int(index), name, type_name, int(count or 0), description, value))
        return result

    def setfilterparam(self, filter_id, index, value):
        """Sets one parameter of a filter (a list for a parameter of several elements)."""
        text = values.to_text(value)
        if any(c in text for c in '"\n\r') or text != text.strip(" "):
            raise ValueError("the value cannot be carried: %r" % text)
        if " " in text:
            text = '"%s"' % text
        self.command("setfilterparam %d %d %s" % (filter_id, index, text))


__all__ = ["Telectl", "connect", "Variable", "Dac", "FunctionInfo", "FilterParam", "ConnectionClosed"]
