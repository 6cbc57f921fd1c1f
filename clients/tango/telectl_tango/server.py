"""The server program: `TelectlDetector <instance> [Tango options]`."""

import sys

from tango.server import run

from .device import TelectlDetector

SERVER = "TelectlDetector"


def main(args=None):
    """Runs the server; the instance name (and Tango's own options) come from the command line."""
    args = sys.argv[1:] if args is None else list(args)
    # Tango names the server after its first argument, whatever program started it.
    return run((TelectlDetector,), args=[SERVER] + args)
