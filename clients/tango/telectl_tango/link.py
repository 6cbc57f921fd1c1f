"""The one telectl connection of a server, shared by its devices.

telectl takes one client on its command port and one on its status port, so a server holds one of each whatever
the number of detectors it serves: an exchange on the command port at a time (a lock), and a reader thread that
hands every status line to the device it names. When the host goes away the link says why, and a thread of its own
connects again with a growing pause until the host answers.
"""

import threading
import time

import tango
import telectl
from telectl.connection import LineSocket

# Pauses between connection attempts: short at first (a restarted host is back within a second), then at most 5 s.
BACKOFF_FIRST = 0.2
BACKOFF_MAX = 5.0
# Every command waits this long for its reply; a host that says nothing for so long is treated as gone. Shorter
# than a Tango client's own time-out (3 s), so that the client sees why.
COMMAND_TIMEOUT = 2.5


class Unreachable(Exception):
    """The host cannot be reached; the message names its address, port and the reason."""


class Link:
    """A command and a status connection to one telectl, shared by every device of the server that names it."""

    _shared = {}
    _shared_lock = threading.Lock()

    @classmethod
    def shared(cls, host, command_port, status_port):
        """The server's link to that host and those ports, made and started on first use."""
        key = (host, int(command_port), int(status_port))
        with cls._shared_lock:
            link = cls._shared.get(key)
            if link is None:
                link = cls._shared[key] = cls(*key)
                link.start()
            return link

    def __init__(self, host, command_port, status_port):
        self.host = host
        self.command_port = command_port
        self.status_port = status_port
        self._exchange = threading.Lock()  # one command and its reply at a time
        self._guard = threading.Lock()  # the fields below
        self._client = None
        self._status = None
        self._reason = "not connected yet"
        self._generation = 0  # counts connections, so a stale failure does not close a newer one
        self._listeners = {}  # detector name -> device
        self._wake = threading.Event()
        self._stopping = False
        self._thread = threading.Thread(target=self._run, name="telectl link %s:%d" % (host, command_port),
                                        daemon=True)

    def start(self):
        self._thread.start()

    # -- for the devices --------------------------------------------------------------------------------------------

    def attach(self, name, device):
        """Routes the status lines of detector ``name`` to ``device`` (its on_status, on_link_up, on_link_down)."""
        with self._guard:
            self._listeners[name] = device
            up = self._client is not None
        if up:
            device.on_link_up()
        else:
            device.on_link_down(self.describe_down())

    def detach(self, name, device):
        with self._guard:
            if self._listeners.get(name) is device:
                del self._listeners[name]

    @property
    def up(self):
        with self._guard:
            return self._client is not None

    def describe_down(self):
        with self._guard:
            return "telectl at %s:%d unreachable: %s" % (self.host, self.command_port, self._reason)

    def call(self, action):
        """Runs ``action(client)`` with the command port to itself and returns its result. A lost connection or a
        silent host raises Unreachable (and the link starts connecting again); an error reply of the host raises
        telectl.TelectlError as the client does."""
        with self._exchange:
            with self._guard:
                client, generation = self._client, self._generation
            if client is None:
                raise Unreachable(self.describe_down())
            try:
                return action(client)
            except (telectl.ConnectionClosed, telectl.TelectlTimeout) as e:
                if not client.closed:
                    raise  # a wait that ended without closing the connection (a notification that did not come)
                self._lost(generation, str(e))
                raise Unreachable(self.describe_down()) from None

    def reconnect(self):
        """Drops the connection and connects again at once (a reset)."""
        with self._guard:
            generation = self._generation
        self._lost(generation, "reset asked")
        self._wake.set()

    def stop(self):
        self._stopping = True
        with self._guard:
            generation = self._generation
        self._lost(generation, "server stopping", notify=False)
        self._wake.set()

    # -- the link's own thread -------------------------------------------------------------------------------------

    def _lost(self, generation, reason, notify=True):
        with self._guard:
            if generation != self._generation or self._client is None:
                return
            client, status = self._client, self._status
            self._client = self._status = None
            self._reason = reason
            self._generation += 1
            listeners = list(self._listeners.values())
        client.close()
        status.close()
        if notify:
            message = self.describe_down()
            for device in listeners:
                device.on_link_down(message)

    def _connect(self):
        client = telectl.connect(self.host, self.command_port, timeout=COMMAND_TIMEOUT, status_port=self.status_port)
        try:
            status = LineSocket(self.host, self.status_port, COMMAND_TIMEOUT)
            # A refused status connection is a line and a close at once.
            if status.poll(0.05):
                line = status.read_line(1.0)
                if not line.startswith("DEV["):
                    raise telectl.TelectlError(None, "status port %d: %s" % (self.status_port, line))
        except BaseException:
            client.close()
            raise
        return client, status

    def _run(self):
        # The devices push their Tango events from this thread.
        with tango.EnsureOmniThread():
            self._serve()

    def _serve(self):
        pause = BACKOFF_FIRST
        while not self._stopping:
            try:
                client, status = self._connect()
            except (telectl.TelectlError, OSError) as e:
                with self._guard:
                    self._reason = str(e)
                    listeners = list(self._listeners.values())
                message = self.describe_down()
                for device in listeners:
                    device.on_link_down(message)
                self._wake.wait(pause)
                self._wake.clear()
                pause = min(pause * 2, BACKOFF_MAX)
                continue
            pause = BACKOFF_FIRST
            with self._guard:
                self._client, self._status = client, status
                generation = self._generation
                listeners = list(self._listeners.values())
            for device in listeners:
                device.on_link_up()
            self._read_status(status, generation)

    def _read_status(self, status, generation):
        """Hands each status line to its device until the connection ends or is dropped (a reset, a lost command
        connection): a wait of at most half a second sees that."""
        while True:
            with self._guard:
                if generation != self._generation:
                    return
            try:
                if not status.poll(0.5):
                    continue
                line = status.read_line(COMMAND_TIMEOUT)
            except (telectl.TelectlError, OSError, ValueError) as e:
                self._lost(generation, "status port %d: %s" % (self.status_port, getattr(e, "message", e)))
                return
            if not line.startswith("DEV["):
                continue
            end = line.find("] ", 4)
            if end < 0:
                continue
            with self._guard:
                device = self._listeners.get(line[4:end])
            if device is not None:
                device.on_status(line[end + 2:], time.monotonic())
