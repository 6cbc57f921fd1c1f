"""Line transport shared by the command and status connections."""

import contextlib
import select
import signal
import socket
import threading
import time

from .errors import ConnectionClosed, TelectlError, TelectlTimeout

ENCODING = "utf-8"
ERRORS = "surrogateescape"  # any byte the server sends comes back unchanged when sent again
REFUSAL = "-ERR 0 ANOTHER CLIENT CONNECTED!"


@contextlib.contextmanager
def interrupts_deferred(on_broken):
    """Holds a Ctrl-C back while the block runs and raises it when the block is done, so that a step and its
    bookkeeping (a line sent and counted, a line taken and counted) happen both or not at all. A second Ctrl-C, or
    any exception, inside the block calls ``on_broken()`` first: the step is then half done and the connection no
    longer in step. Signals reach only the main thread, so elsewhere the block just runs."""
    if threading.current_thread() is not threading.main_thread():
        try:
            yield
        except BaseException:
            on_broken()
            raise
        return
    held = []

    def hold(signum, frame):
        if held:
            raise KeyboardInterrupt  # asked twice: stop now, whatever it costs the connection
        held.append((signum, frame))

    previous = signal.signal(signal.SIGINT, hold)
    try:
        yield
    except BaseException:
        on_broken()
        raise
    finally:
        signal.signal(signal.SIGINT, previous)
    if held:
        if callable(previous):
            previous(*held[0])
        elif previous == signal.SIG_DFL:
            signal.raise_signal(signal.SIGINT)


class LineSocket:
    """A TCP connection read as lines ending in a line feed, with a time-out on every wait."""

    def __init__(self, host, port, timeout):
        self.timeout = timeout
        self._buffer = bytearray()
        self._why_closed = None
        try:
            self._sock = socket.create_connection((host, port), timeout=timeout)
        except socket.timeout:
            raise TelectlTimeout("no connection to %s:%d within %s s" % (host, port, timeout)) from None
        except OSError as e:
            raise ConnectionClosed("cannot connect to %s:%d: %s" % (host, port, e)) from None
        self._sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.address = "%s:%d" % (host, port)

    @property
    def closed(self):
        """True once the socket is closed."""
        return self._sock is None

    def fileno(self):
        """The socket's descriptor (for select), -1 when closed."""
        return self._sock.fileno() if self._sock else -1

    def close(self, farewell=False, why=None):
        """Closes the socket; with farewell, sends the empty line that ends a session politely first. ``why`` is
        told by every later call that needs the connection."""
        sock, self._sock = self._sock, None
        if sock is None:
            return
        self._why_closed = why
        try:
            if farewell:
                sock.sendall(b"\n")
        except OSError:
            pass
        finally:
            sock.close()

    def _closed_error(self):
        text = "the connection to %s is closed" % self.address
        return ConnectionClosed(text + ": " + self._why_closed if self._why_closed else text)

    @staticmethod
    def encode_line(text):
        """The bytes of one line (text and a line feed); ValueError when text holds a line end."""
        data = text.encode(ENCODING, ERRORS)
        if b"\n" in data or b"\r" in data:
            raise ValueError("a command is one line: %r" % text)
        return data + b"\n"

    def send_line(self, text):
        """Sends text and a line feed; raises ConnectionClosed or TelectlTimeout (and closes) when it cannot."""
        self.send_data(self.encode_line(text))

    def send_data(self, data):
        """Sends encoded lines whole; raises ConnectionClosed or TelectlTimeout (and closes) when it cannot."""
        if self._sock is None:
            raise self._closed_error()
        try:
            self._sock.sendall(data)
        except socket.timeout:
            self.close()
            raise TelectlTimeout("the server at %s does not take data" % self.address) from None
        except OSError as e:
            self.close()
            raise ConnectionClosed("connection to %s lost: %s" % (self.address, e)) from None

    def has_line(self):
        """True when a complete line is already buffered."""
        return b"\n" in self._buffer

    def take_line(self):
        """The next buffered line without its line feed, or None when no complete line is buffered."""
        end = self._buffer.find(b"\n")
        if end < 0:
            return None
        line = bytes(self._buffer[:end])
        del self._buffer[: end + 1]
        return line.decode(ENCODING, ERRORS)

    def wait_data(self, deadline, wait):
        """Waits until the socket is readable (at most until ``deadline``, None: for ever); nothing is consumed, so an
        interrupt here costs nothing. Raises TelectlTimeout (and closes) when nothing comes in time."""
        if self._sock is None:
            raise self._closed_error()
        while True:
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            readable, _, _ = select.select([self._sock], [], [], left)
            if readable:
                return
            if deadline is not None and time.monotonic() >= deadline:
                self.close()
                raise TelectlTimeout("no answer from %s within %s s" % (self.address, wait))

    def receive(self):
        """Appends what the socket holds to the buffer (after wait_data: it does not block). Raises ConnectionClosed
        when the server has closed; a refusal of the connection raises TelectlError code 0."""
        if self._sock is None:
            raise self._closed_error()
        try:
            chunk = self._sock.recv(65536)
        except (BlockingIOError, InterruptedError):
            return
        except socket.timeout:
            return
        except OSError as e:
            self.close()
            raise ConnectionClosed("connection to %s lost: %s" % (self.address, e)) from None
        if not chunk:
            rest = bytes(self._buffer).decode(ENCODING, ERRORS)
            self._buffer.clear()
            self.close()
            if rest == REFUSAL:
                raise TelectlError(0, "ANOTHER CLIENT CONNECTED!")
            raise ConnectionClosed("the server at %s closed the connection" % self.address)
        self._buffer += chunk

    def read_line(self, timeout=None):
        """The next line without its line feed. Raises TelectlTimeout (and closes) when none arrives in time,
        ConnectionClosed when the server has closed; a refusal of the connection raises TelectlError code 0."""
        wait = self.timeout if timeout is None else timeout
        deadline = None if wait is None else time.monotonic() + wait
        while True:
            line = self.take_line()
            if line is not None:
                return line
            self.wait_data(deadline, wait)
            self.receive()

    def poll(self, timeout):
        """True when a complete line is buffered or data arrives within timeout seconds (nothing is consumed)."""
        if self.has_line():
            return True
        if self._sock is None:
            return False
        readable, _, _ = select.select([self._sock], [], [], timeout)
        return bool(readable)
