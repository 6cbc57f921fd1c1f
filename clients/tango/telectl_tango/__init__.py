"""A Tango device server for the detectors behind telectl: one device per detector, one server per host.

    TelectlDetector <instance>          # or: python3 -m telectl_tango <instance>
"""

__version__ = "1.0.0"

from .device import TelectlDetector  # noqa: E402
from .server import main  # noqa: E402

__all__ = ["TelectlDetector", "main"]
