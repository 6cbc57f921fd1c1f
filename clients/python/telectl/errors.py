"""The exceptions of the client: one base type that carries the server's code and message; the server's error codes
by name."""

# The codes of "-ERR <code> <message>" replies, named as the plug-in names them (tests/test_errors.py holds this table
# to the plug-in's).
ERROR = -1
UNKNOWN_COMMAND = -2
DEVICE_ID_MISSING = -3
PARAMETER_MISSING = -4
INVALID_DEVICE_ID = -5
INVALID_PARAMETER = -6
DEVICE_ID_OUT_OF_RANGE = -7
PARAMETER_OUT_OF_RANGE = -8
VARIABLE_MISSING = -9
INVALID_VARIABLE = -10
VALUE_MISSING = -11
INVALID_VALUE = -12
CANNOT_CHANGE_VALUE = -13
ERROR_CHANGING_VARIABLE = -14
NO_SWITCH = -15
COULD_NOT_SWITCH = -16
FUNCTION_NOT_FOUND = -17
INVALID_FUNCTION_FORMAT = -18
FRAME_FILE_NOT_FOUND = -19
NO_FRAME = -20
BASE64_ERROR = -21
DACS_LOAD_DEFERRED = -22
DACS_SAVE_DEFERRED = -23
INVALID_PARAMETER_INDEX = -24
INVALID_FILTER_INDEX = -25

MESSAGES = {
    ERROR: "ERROR",
    UNKNOWN_COMMAND: "UNKNOWN COMMAND",
    DEVICE_ID_MISSING: "DEVICE ID MISSING",
    PARAMETER_MISSING: "PARAMETER MISSING",
    INVALID_DEVICE_ID: "INVALID DEVICE ID",
    INVALID_PARAMETER: "INVALID PARAMETER",
    DEVICE_ID_OUT_OF_RANGE: "DEVICE ID OUT OF RANGE",
    PARAMETER_OUT_OF_RANGE: "PARAMETER OUT OF RANGE",
    VARIABLE_MISSING: "VARIABLE MISSING",
    INVALID_VARIABLE: "INVALID VARIABLE",
    VALUE_MISSING: "VALUE MISSING",
    INVALID_VALUE: "INVALID VALUE",
    CANNOT_CHANGE_VALUE: "CANNOT CHANGE VALUE",
    ERROR_CHANGING_VARIABLE: "ERROR CHANGING VARIABLE",
    NO_SWITCH: "NO SWITCH FOR THIS DEVICE",
    COULD_NOT_SWITCH: "COULD NOT SWITCH DEVICE",
    FUNCTION_NOT_FOUND: "FUNCTION NOT FOUND",
    INVALID_FUNCTION_FORMAT: "INVALID FORMAT OF FUNCTION",
    FRAME_FILE_NOT_FOUND: "FRAME FILE NOT FOUND",
    NO_FRAME: "FILE OUTPUT DISABLED OR NO FRAMES CAPTURED",
    BASE64_ERROR: "BASE64 CONVERTION ERROR",
    DACS_LOAD_DEFERRED: "CANNOT LOAD DACS NOW, DACS WILL BE LOADED WHEN POSSIBLE",
    DACS_SAVE_DEFERRED: "CANNOT SAVE DACS NOW, DACS WILL BE SAVED WHEN POSSIBLE",
    INVALID_PARAMETER_INDEX: "INVALID PARAMETER INDEX",
    INVALID_FILTER_INDEX: "INVALID FILTER INDEX",
}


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
