"""The exceptions of the client: one base type that carries the server's code and message."""


class TelectlError(Exception):
    """A command failed, or the connection did.

    ``code`` is the server's error code (negative for "-ERR" replies, 0 for a refused connection) or ``None`` when
    the failure is not a reply of the server; ``message`` is the server's text or a description of the failure.
    """

    def __init__(self, code, message):
        super().__init__(message if code is None else "%d %s" % (code, message))
        self.code = code
        self.message = message


class TelectlTimeout(TelectlError, TimeoutError):
    """The server did not answer in time. The connection is closed: a late reply could not be told apart."""

    def __init__(self, message):
        TelectlError.__init__(self, None, message)


class ConnectionClosed(TelectlError, ConnectionError):
    """The server closed or reset the connection, or it was closed by this side."""

    def __init__(self, message):
        TelectlError.__init__(self, None, message)


class AcquisitionError(TelectlError):
    """An acquisition was refused, aborted, or reported a time-out. ``progress`` is the last progress seen."""

    def __init__(self, code, message, progress=None):
        TelectlError.__init__(self, code, message)
        self.progress = progress
