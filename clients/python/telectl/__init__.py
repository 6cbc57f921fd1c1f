"""Client library for the telectl remote control of the Corvane acquisition host.

    import telectl

    with telectl.connect("localhost") as t:
        print(t.devices())
        t.setval(0, "ACQ_AcqTime", 0.5)
        for p in t.acquire(0):
            print(p.acquisition, p.count)
"""

from .acquisition import Progress
from .client import Dac, FilterParam, FunctionInfo, Telectl, Variable, connect
from .errors import AcquisitionError, ConnectionClosed, TelectlError, TelectlTimeout
from .frames import read_frame
from .values import Ref, is_status

__version__ = "1.0.0"

__all__ = [
    "AcquisitionError",
    "ConnectionClosed",
    "Dac",
    "FilterParam",
    "FunctionInfo",
    "Progress",
    "Ref",
    "Telectl",
    "TelectlError",
    "TelectlTimeout",
    "Variable",
    "connect",
    "is_status",
    "read_frame",
]
