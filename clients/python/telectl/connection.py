"""Line transport shared by the command and status connections."""

import socket
import time

from .errors import ConnectionClosed, TelectlError, TelectlTimeout

ENCODING = "utf-8"
ERRORS = "surrogateescape"  # any byte the server sends comes back unchanged when sent again
REFUSAL = "-ERR 0 ANOTHER CLIENT CONNECTED!"


class LineSocket:
    """A TCP connection read as lines ending in a line feed, with a time-out on every wait."""

    def __init__(self, host, port, timeout):
        self.timeout = timeout
        self._buffer = bytearray()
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

    def close(self, farewell=False):
        """Closes the socket; with farewell, sends the empty line that ends a session politely first."""
        sock, self._sock = self._sock, None
        if sock is None:
            return
        try:
            if farewell:
                sock.sendall(b"\n")
        except OSError:
            pass
        finally:
            sock.close()

    def send_line(self, text):
        """Sends text and a line feed; raises ConnectionClosed or TelectlTimeout (and closes) when it cannot."""
        if self._sock is None:
            raise ConnectionClosed("the connection to %s is closed" % self.address)
        data = text.encode(ENCODING, ERRORS)
        if b"\n" in data or b"\r" in data:
            raise ValueError("a command is one line: %r" % text)
        try:
            self._sock.sendall(data + b"\n")
        except socket.timeout:
            self.close()
            raise TelectlTimeout("the server at %s does not take data" % self.address) from None
        except OSError as e:
            self.close()
            raise ConnectionClosed("connection to %s lost: %s" % (self.address, e)) from None

    def has_line(self):
        """True when a complete line is already buffered."""
        return b"\n" in self._buffer

    def read_line(self, timeout=None):
        """The next line without its line feed. Raises TelectlTimeout (and closes) when none arrives in time,
        ConnectionClosed when the server has closed; a refusal of the connection raises TelectlError code 0."""
        wait = self.timeout if timeout is None else timeout
        deadline = None if wait is None else time.monotonic() + wait
        while True:
            end = self._buffer.find(b"\n")
            if end >= 0:
                line = bytes(self._buffer[:end])
                del self._buffer[: end + 1]
                return line.decode(ENCODING, ERRORS)
            if self._sock is None:
                raise ConnectionClosed("the connection to %s is closed" % self.address)
            left = None if deadline is None else max(0.0, deadline - time.monotonic())
            self._sock.settimeout(left)
            try:
                chunk = self._sock.recv(65536)
            except socket.timeout:
                self.close()
                raise TelectlTimeout("no answer from %s within %s s" % (self.address, wait)) from None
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

    def poll(self, timeout):
        """True when a complete line is buffered or data arrives within timeout seconds (nothing is consumed)."""
        if self.has_line():
            return True
        if self._sock is None:
            return False
        import select

        readable, _, _ = select.select([self._sock], [], [], timeout)
        return bool(readable)
