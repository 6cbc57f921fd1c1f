"""The host's frame file names, which the server rebuilds to read the frame a run announced."""

import pytest

from telectl_tango.frames import FrameSettings

BASE = dict(file_name="C:\\data\\run.txt", enabled=True, mode=3, acq_type=0, acq_count=10, repeat_enabled=False,
            repeat_count=0, repeat_output_type=0, repeat_digits=4)


@pytest.mark.parametrize("changes, frame, repetition, name", [
    ({}, 4, 3, "C:\\data\\run4.txt"),
    ({"acq_count": 100}, 4, 0, "C:\\data\\run04.txt"),
    ({"acq_count": 0}, 4, 0, "C:\\data\\run0000000004.txt"),  # endless: room for any frame number
    ({"repeat_enabled": True}, 4, 3, "C:\\data\\run_r0003_4.txt"),
    ({"repeat_enabled": True, "acq_type": 1}, 4, 3, "C:\\data\\run_r00034.txt"),
    ({"repeat_enabled": True, "repeat_output_type": 1}, 4, 3, "C:\\data\\0003\\run4.txt"),
    ({"repeat_enabled": True, "repeat_digits": 0, "repeat_count": 20}, 1, 7, "C:\\data\\run_r07_1.txt"),
    ({"file_name": "/tmp/a.b/run"}, 2, 0, "/tmp/a2.b/run"),  # the host's extension follows its last backslash
])
def test_frame_names_are_the_hosts(changes, frame, repetition, name):
    assert FrameSettings(**dict(BASE, **changes)).frame_name(frame, repetition) == name
