"""Python values to and from the texts the server reads and writes.

Variables carry their type in the server's listing ("listvariables <dev> detail"): BOOL reads "TRUE" / "FALSE",
I32 reads as an unsigned 32-bit number (-1 reads 4294967295), U16 and DOUBLE as numbers, STRING as text, and the
hardware items (HW_) as blank-separated elements of their own type.
"""

import re

INTEGER_TYPES = frozenset({"BYTE", "I16", "U16", "I32", "U32"})
_REAL_TYPES = {"FLOAT", "DOUBLE"}
_TEXT_TYPES = {"CHAR", "UCHAR", "STRING"}

# A status line is exactly "+OK", or "+OK " / "-ERR " followed by text: a base64 line of a picture can begin with
# "+OK" itself, but never with a blank after it.
_ERROR_LINE = re.compile(r"-ERR (-?\d+) ?(.*)\Z", re.S)
# Notifications of the command port: "@" and an upper-case word ("@NOOP", "@NEW_DEVICE", "@DACS_SAVED", ...).
_NOTIFICATION = re.compile(r"@[A-Z][A-Z0-9_]*\Z")


class Ref(str):
    """A value that names a constant or an option label instead of giving the value itself.

    ``t.setval(0, "ACQ_AcqType", Ref("Integral"))`` sends ``ACQ_AcqType=@Integral``; the server looks the name up
    as the constant CONST_Integral, then as an option label.
    """


def is_status(line):
    """True when ``line`` ends a reply: "+OK", "+OK <text>" or "-ERR <code> <message>"."""
    return line == "+OK" or line.startswith("+OK ") or line.startswith("-ERR ")


def parse_error(line):
    """The (code, message) of an "-ERR <code> <message>" line; code None when the line has no number."""
    match = _ERROR_LINE.match(line)
    if match is None:
        return None, line[5:]
    return int(match.group(1)), match.group(2)


def is_notification(line):
    """True for a notification line of the command port, which belongs to no reply."""
    return _NOTIFICATION.match(line) is not None


def to_text(value):
    """The text the server reads for a Python value: bool as TRUE / FALSE, numbers in decimal (floats exactly),
    lists and tuples as blank-separated elements, text unchanged, a Ref as "@" and its name."""
    if isinstance(value, Ref):
        return "@" + str(value)
    if isinstance(value, bool):
        return "TRUE" if value else "FALSE"
    if isinstance(value, int):
        return str(value)
    if isinstance(value, float):
        return repr(value)
    if isinstance(value, (list, tuple)):
        return " ".join(to_text(v) for v in value)
    if isinstance(value, bytes):
        value = value.decode("latin-1")
    if isinstance(value, str):
        return value
    # numpy scalars and the like
    if hasattr(value, "item"):
        return to_text(value.item())
    raise TypeError("cannot send a value of type %s" % type(value).__name__)


def _plain(value):
    # numpy scalars and the like as the Python number they hold
    if not isinstance(value, (bool, int, float, str, bytes, list, tuple)) and hasattr(value, "item"):
        return value.item()
    return value


def needs_integer_check(value):
    """True when value (or an element of it) is a bool or a real number, which an integer variable would not take as
    given: the server reads 10.7 as 10 and TRUE as 1 there."""
    value = _plain(value)
    if isinstance(value, (list, tuple)):
        return any(needs_integer_check(v) for v in value)
    return isinstance(value, (bool, float))


def integral(value, name):
    """value for an integer variable or DAC called name: ints as they are, whole reals as ints, lists element by
    element. Raises ValueError for a bool or a real number with a fraction (or not finite), before anything is sent."""
    value = _plain(value)
    if isinstance(value, (list, tuple)):
        return [integral(v, name) for v in value]
    if isinstance(value, bool):
        raise ValueError("%s holds an integer, not a truth value: %r" % (name, value))
    if isinstance(value, float):
        if not value.is_integer():
            raise ValueError("%s holds an integer; %r is not a whole number" % (name, value))
        return int(value)
    return value


def _element(text, type_name):
    if type_name == "BOOL":
        return text.upper() in ("TRUE", "1") or (text.lstrip("-").isdigit() and int(text) != 0)
    if type_name in INTEGER_TYPES:
        return int(text)
    if type_name in _REAL_TYPES:
        return float(text)
    return text


def from_text(text, type_name):
    """The Python value of a variable's text, given its type name (None or unknown: the text itself). A text of
    several elements (hardware items) gives a list."""
    if type_name not in INTEGER_TYPES | _REAL_TYPES | {"BOOL"}:
        return text
    parts = text.split()
    if not parts:
        return text
    values = [_element(p, type_name) for p in parts]
    if type_name == "I32":
        # The server writes a variable's 32 bits unsigned; the variable is signed.
        values = [v - (1 << 32) if v >= (1 << 31) else v for v in values]
    return values[0] if len(values) == 1 else values


def assignment(name, value):
    """The NAME=VALUE word of setval and addconstant, quoted so that the server's argument splitting gives back
    exactly this name and value. Raises ValueError for a value the protocol cannot carry."""
    text = to_text(value)
    if isinstance(value, str) and not isinstance(value, Ref) and text.startswith("@"):
        raise ValueError("a value beginning with '@' names a constant; use Ref(name) for that: %r" % text)
    for part, what in ((name, "name"), (text, "value")):
        if any(c in part for c in '"\n\r\0'):
            raise ValueError("the %s cannot hold a double quote or a line end: %r" % (what, part))
        if part != part.strip(" ") or "  " in part:
            raise ValueError("the %s cannot begin or end with blanks or hold two in a row: %r" % (what, part))
    if not name or "=" in name or " " in name:
        raise ValueError("invalid variable name %r" % name)
    if "=" in text:
        text = '"%s"' % text  # one piece for the split at "="
    word = "%s=%s" % (name, text)
    if " " in word:
        word = '"%s"' % word  # one piece for the split at blanks
    return word


def selector(device):
    """The device selector word: a number, or a device name (quoted when it holds blanks)."""
    if isinstance(device, bool):
        raise TypeError("a device is a number or a name")
    if isinstance(device, int):
        return str(device)
    text = str(device)
    if not text or any(c in text for c in '"\n\r\0') or text != text.strip(" ") or "  " in text:
        raise ValueError("invalid device name %r" % text)
    return '"%s"' % text if " " in text else text


def argument_list(values):
    """The argument text of "execute": comma-separated, an argument with a comma or blank quoted."""
    texts = []
    for value in values:
        text = to_text(value)
        if any(c in text for c in '"()\n\r\0'):
            raise ValueError("an argument cannot hold quotes, parentheses or line ends: %r" % text)
        if "," in text or text != text.strip(" "):
            text = '"%s"' % text
        texts.append(text)
    return ",".join(texts)
