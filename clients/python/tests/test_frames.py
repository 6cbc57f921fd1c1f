"""Counts read from the frame files the simulated host writes, in every output mode."""

import io
import struct

import pytest

import telectl

numpy = pytest.importorskip("numpy")
Image = pytest.importorskip("PIL.Image")


@pytest.mark.parametrize("mode", [0, 1, 2, "Binary matrix", 4, 5])
def test_every_output_mode_reads_as_the_counts_of_the_picture(t, frames, mode):
    number = telectl.frames.OUTPUT_MODES.get(mode, mode)
    t.setvals(1, {
        "ACQ_FileOutputEnabled": True,
        "ACQ_FileOutputMode": number,
        "ACQ_FileName": str(frames / ("m%d.dat" % number)),
        "ACQ_AcqCount": 1,
        "ACQ_AcqTime": 0.05,
        "ACQ_RepeatEnabled": False,
    })
    assert list(t.acquire(1))[-1].finished
    counts = telectl.read_frame(frames / ("m%d0.dat" % number), mode)
    picture = numpy.asarray(Image.open(io.BytesIO(t.getlastframe(1))))
    assert counts.shape == picture.shape == (256, 256) and counts.dtype == numpy.int64
    assert counts.max() > 0 and picture[numpy.unravel_index(counts.argmax(), counts.shape)] > 0
    # The display picture is a rising function of the counts, pixel by pixel: a pixel read into the wrong place, a
    # wrong byte order or a lost table line breaks that.
    order = numpy.argsort(counts, axis=None, kind="stable")
    assert (numpy.diff(picture.flat[order].astype(int)) >= 0).all()
    assert len(numpy.unique(counts)) > 10


@pytest.mark.parametrize(
    "mode, data, complaint",
    [
        (0, b"1 2 3\n4 5\n", "rows of equal length"),
        (1, b"1 2 3\n", "3 numbers on a line where 2 were expected"),
        (0, b"1 2\n3 -4\n", "'-' at offset 6"),
        (0, b"1 2\n3 4294967296\n", "a number above 4294967295"),
        (1, b"5 7\n65536 1\n", "outside the 256 x 256 frame"),
        (2, b"1 2 3.5\n", "'.' at offset 5"),
        (3, b"\0" * (4 * 65536 - 4), "65535 counts, not 256 x 256"),
        (4, b"\0" * 12, "not a whole number of 8-byte records"),
        (5, struct.pack("<HHI", 256, 0, 9), "outside the 256 x 256 frame"),
        (6, b"", "writes no frame file"),
        ("ASCII matrix", b"1\n", "unknown output mode"),  # the labels are the host's, letter for letter
    ],
    ids=["ragged", "wide", "negative", "too-large", "index-outside", "fraction", "short-matrix", "cut-record", "x-outside", "no-file",
         "label"],
)
def test_files_that_do_not_fit_their_mode_are_refused(tmp_path, mode, data, complaint):
    path = tmp_path / "frame.txt"
    path.write_bytes(data)
    with pytest.raises(ValueError, match=complaint.replace(".", r"\.")):
        telectl.read_frame(path, mode)


def test_small_frames_in_each_form_agree(tmp_path):
    # A 2 x 3 frame written in each mode by hand: the tables leave the zero pixels out.
    expected = numpy.array([[0, 7, 0], [4294967295, 0, 1]])
    forms = {
        0: b"0 7 0\r\n4294967295 0 1\r\n",
        1: b"1 7\n3 4294967295\n5 1\n",
        2: b"1 0 7\n0 1 4294967295\n2 1 1\n",
        3: struct.pack("<6I", 0, 7, 0, 4294967295, 0, 1),
        4: struct.pack("<6I", 1, 7, 3, 4294967295, 5, 1),
        5: struct.pack("<" + "HHI" * 3, 1, 0, 7, 0, 1, 4294967295, 2, 1, 1),
    }
    for mode, data in forms.items():
        path = tmp_path / ("frame%d" % mode)
        path.write_bytes(data)
        assert (telectl.read_frame(path, mode, shape=(2, 3)) == expected).all(), mode
    (tmp_path / "empty").write_bytes(b"")
    assert not telectl.read_frame(tmp_path / "empty", 4).any()  # a frame that counted nothing
