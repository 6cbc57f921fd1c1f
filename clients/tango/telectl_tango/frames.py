"""Where the host writes a frame: its raw output file name numbered with the repetition and the frame.

The host's names keep its own rule (a backslash is its directory separator; the extension starts at the last "."
after the last backslash), so the server finds exactly the file the host wrote.
"""

import dataclasses
import os


def digits(n):
    """Decimal digits of n taken as an unsigned 32-bit number (0 has one, -1 has ten)."""
    return len(str(n & 0xFFFFFFFF))


def numbered(base, number, width, infix="", suffix=""):
    """base without its extension, infix, number zero-padded to width (a minus sign counts), suffix, extension."""
    dot = base.rfind(".")
    stem, extension = (base[:dot], base[dot:]) if dot > base.rfind("\\") else (base, "")
    return "%s%s%0*d%s%s" % (stem, infix, width, number, suffix, extension)


@dataclasses.dataclass
class FrameSettings:
    """The host's settings that name a run's frame files, read before the run starts."""

    file_name: str
    enabled: bool
    mode: int
    acq_type: int
    acq_count: int
    repeat_enabled: bool
    repeat_count: int
    repeat_output_type: int
    repeat_digits: int

    def frame_name(self, frame, repetition=0):
        """The host's name of frame ``frame`` (0 first) of repetition ``repetition``."""
        width = digits(self.acq_count - 1)
        if not self.repeat_enabled:
            return numbered(self.file_name, frame, width)
        if self.repeat_digits > 0:
            repeat_width = self.repeat_digits
        elif self.repeat_count > 0:
            repeat_width = digits(self.repeat_count)
        else:
            repeat_width = 4
        if self.repeat_output_type:
            cut = self.file_name.rfind("\\")
            directory, rest = self.file_name[: cut + 1], self.file_name[cut + 1 :]
            if cut < 0:
                directory, rest = self.file_name + "\\", self.file_name
            first = numbered(directory, repetition, repeat_width) + "\\" + rest
        else:
            first = numbered(self.file_name, repetition, repeat_width, "_r", "_" if self.acq_type == 0 else "")
        return numbered(first, frame, width)

    def local_path(self, name):
        """A host name as a path of this machine (backslashes are separators where they are not)."""
        return name if os.sep == "\\" else name.replace("\\", os.sep)
