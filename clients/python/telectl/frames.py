"""Counts from the frame files the host writes, for scripts that run where the files are.

The picture of :meth:`Telectl.getlastframe` is scaled for display (0 to 255); the data file beside it holds the
counts, in the output mode set by ACQ_FileOutputMode. numpy is needed (the ``pictures`` extras).
"""

import io
import os
import re

FRAME_SIDE = 256  # pixels per row and per column of one chip

# ACQ_FileOutputMode: the host's option labels and their values.
OUTPUT_MODES = {
    "ASCII Matrix": 0,
    "ASCII Table[X.C]": 1,
    "ASCII Table[X.Y.C]": 2,
    "Binary matrix": 3,
    "Binary Table[X.C]": 4,
    "Binary Table[X.Y.C]": 5,
    "No file": 6,
}
_COUNT_LIMIT = 1 << 32  # counts are unsigned 32-bit numbers
_NOT_A_COUNT = re.compile(r"[^0-9 \t\r\n]")  # a text frame file holds decimal digits and white space only


def _mode_number(mode):
    if isinstance(mode, str):
        if mode not in OUTPUT_MODES:
            raise ValueError("unknown output mode %r; the modes are %s" % (mode, ", ".join(OUTPUT_MODES)))
        return OUTPUT_MODES[mode]
    if isinstance(mode, bool) or int(mode) != mode or not 0 <= mode <= 6:
        raise ValueError("an output mode is 0 to 6 or its label, not %r" % (mode,))
    return int(mode)


def _text_rows(numpy, data, where, width):
    """The numbers of a text file as a 2-D array, one row per non-empty line; every line holds width numbers (the
    first line's count when width is None)."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        raise ValueError("%s: not a text frame file (non-ASCII bytes)" % where) from None
    stray = _NOT_A_COUNT.search(text)
    if stray:
        raise ValueError("%s: not a frame file of counts (%r at offset %d)" % (where, stray.group(0), stray.start()))
    if not text.strip():
        return numpy.zeros((0, width or 0), dtype=numpy.int64)
    try:
        values = numpy.loadtxt(io.StringIO(text), dtype=numpy.int64, comments=None, ndmin=2)
    except ValueError as e:
        raise ValueError("%s: not a frame file of whole numbers in rows of equal length (%s)" % (where, e)) from None
    if width is not None and values.shape[1] != width:
        raise ValueError("%s: %d numbers on a line where %d were expected" % (where, values.shape[1], width))
    if values.max() >= _COUNT_LIMIT:
        raise ValueError("%s: a number above 4294967295" % where)
    return values


def _records(numpy, data, where, dtype):
    if len(data) % dtype.itemsize:
        raise ValueError("%s: %d bytes, not a whole number of %d-byte records" % (where, len(data), dtype.itemsize))
    return numpy.frombuffer(data, dtype=dtype)


def _scatter(numpy, where, shape, rows, columns, counts):
    inside = (rows < shape[0]) & (columns < shape[1]) & (rows >= 0) & (columns >= 0)
    if not inside.all():
        raise ValueError("%s: a pixel outside the %d x %d frame" % (where, shape[0], shape[1]))
    frame = numpy.zeros(shape, dtype=numpy.int64)
    frame[rows, columns] = counts
    return frame


def read_frame(path, mode, shape=None):
    """The counts of one frame file written by the host, as a numpy array of rows x columns (int64, so that sums
    and differences of frames do not wrap around).

    ``mode`` is the file's ACQ_FileOutputMode, as its number or its label: 0 "ASCII Matrix" (a line of counts per
    row), 1 "ASCII Table[X.C]" (lines "index count", index = row x columns + column), 2 "ASCII Table[X.Y.C]" (lines
    "x y count", x the column and y the row), 3 "Binary matrix" (32-bit little-endian counts, row after row),
    4 "Binary Table[X.C]" (32-bit index and count), 5 "Binary Table[X.Y.C]" (16-bit x and y, 32-bit count). The
    tables list the pixels that counted; the others are 0. ``shape`` is (rows, columns), by default 256 x 256 (an
    ASCII matrix gives its own, checked against ``shape`` when given). A file that does not fit its mode raises
    ValueError; mode 6 ("No file") has no file to read."""
    import numpy

    number = _mode_number(mode)
    if number == 6:
        raise ValueError("output mode 6 (No file) writes no frame file")
    where = os.fspath(path)
    want = tuple(shape) if shape is not None else (FRAME_SIDE, FRAME_SIDE)
    with open(path, "rb") as f:
        data = f.read()
    if number == 0:
        frame = _text_rows(numpy, data, where, None)
        if frame.size == 0:
            raise ValueError("%s: no counts in the file" % where)
        if shape is not None and frame.shape != want:
            raise ValueError("%s: a %d x %d matrix, not %d x %d" % ((where,) + frame.shape + want))
        return frame
    if number == 3:
        counts = _records(numpy, data, where, numpy.dtype("<u4"))
        if counts.size != want[0] * want[1]:
            raise ValueError("%s: %d counts, not %d x %d" % (where, counts.size, want[0], want[1]))
        return counts.astype(numpy.int64).reshape(want)
    if number in (1, 2):
        table = _text_rows(numpy, data, where, number + 1).T
        if number == 1:
            index, counts = table
            return _scatter(numpy, where, want, index // want[1], index % want[1], counts)
        x, y, counts = table
        return _scatter(numpy, where, want, y, x, counts)
    if number == 4:
        table = _records(numpy, data, where, numpy.dtype([("index", "<u4"), ("count", "<u4")]))
        index = table["index"].astype(numpy.int64)
        return _scatter(numpy, where, want, index // want[1], index % want[1], table["count"])
    table = _records(numpy, data, where, numpy.dtype([("x", "<u2"), ("y", "<u2"), ("count", "<u4")]))
    return _scatter(numpy, where, want, table["y"].astype(numpy.int64), table["x"].astype(numpy.int64), table["count"])
