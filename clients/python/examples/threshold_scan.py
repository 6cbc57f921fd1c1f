#!/usr/bin/env python3
"""Threshold scan: one frame at each THL, and a plot of the counts against the threshold.

Start the simulated host in another terminal (``./dev run`` in the source tree, ``bin/corvane-sim --devices 2``
in the Linux package), then:

    /usr/bin/python3 clients/python/examples/threshold_scan.py     # from the source tree; writes threshold_scan.png
    python share/doc/lumetra/examples/threshold_scan.py           # from the Linux package, in the client's venv

Each frame is written by the host as a binary matrix of counts (ACQ_FileOutputMode 3) into a temporary directory
and read back here, so the script runs where the host does. The plot shows the mean count of all pixels and of the
pixels in the middle of the chip against THL (log scale): from the top, nothing, then the photons of the beam up
to their energy (the simulated host's default spot), and near each pixel's noise edge the noise, thousands of
counts a frame. On the console of ``./dev run``, ``beam 0 off`` leaves the noise alone and ``equalize 0 /tmp/eq``
narrows the noise edges; the script reads the device's DACs first (``loaddacs``), so that its scan keeps the THRN
and DAC pixel values an equalization chose. Needs numpy and matplotlib (Debian's python3-matplotlib).
"""

import argparse
import pathlib
import sys
import tempfile

try:
    import telectl
except ImportError:  # run from the source tree without installing the package
    sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1]))
    import telectl

SIDE = 256


def threshold_scan(t, device, thresholds, seconds, directory):
    """One frame at each threshold; returns an array of frames (thresholds x rows x columns)."""
    import numpy  # here, so that --help and --version answer without it

    t.loaddacs(device)  # start from the device's DACs (an equalization may have changed them)
    t.setvals(
        device,
        {
            "ACQ_FileOutputEnabled": True,
            "ACQ_FileOutputMode": 3,  # binary matrix of 32-bit counts
            "ACQ_FileName": str(pathlib.Path(directory) / "scan.bin"),  # frame 0 of each run is scan0.bin
            "ACQ_AcqCount": 1,
            "ACQ_AcqTime": seconds,
            "ACQ_RepeatEnabled": False,
        },
    )
    frames = []
    for thl in thresholds:
        t.setdacs(device, {"THL": thl})
        for _ in t.acquire(device):
            pass
        frames.append(telectl.read_frame(pathlib.Path(directory) / "scan0.bin", "Binary matrix"))
        print("THL %3d: %12d counts" % (thl, frames[-1].sum()), flush=True)
    return numpy.stack(frames)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--version", action="version", version="threshold_scan %s" % telectl.__version__)
    parser.add_argument("--host", default="localhost")
    parser.add_argument("--port", type=int, default=3000, help="command port (status port: this + 1)")
    parser.add_argument("--device", default="0")
    parser.add_argument("--start", type=int, default=200, help="highest THL (default 200)")
    parser.add_argument("--stop", type=int, default=0, help="lowest THL (default 0)")
    parser.add_argument("--step", type=int, default=4, help="THL step (default 4)")
    parser.add_argument("--time", type=float, default=0.1, help="acquisition time in seconds (default 0.1)")
    parser.add_argument("--output", default="threshold_scan.png", help="the plot (default threshold_scan.png)")
    args = parser.parse_args()
    device = int(args.device) if args.device.isdigit() else args.device
    thresholds = list(range(args.start, args.stop - 1, -abs(args.step)))

    with telectl.connect(args.host, args.port) as t, tempfile.TemporaryDirectory() as directory:
        name = t.getdevname(device)
        frames = threshold_scan(t, device, thresholds, args.time, directory)

    import matplotlib

    matplotlib.use("Agg")
    from matplotlib import pyplot

    middle = frames[:, SIDE // 2 - 8 : SIDE // 2 + 8, SIDE // 2 - 8 : SIDE // 2 + 8]
    figure, axes = pyplot.subplots(figsize=(8, 5))
    axes.semilogy(thresholds, frames.mean(axis=(1, 2)), "o-", markersize=3, label="all pixels")
    axes.semilogy(thresholds, middle.mean(axis=(1, 2)), "s-", markersize=3, label="16 x 16 pixels in the middle")
    axes.set_xlabel("THL (DAC code)")
    axes.set_ylabel("mean counts per pixel in %g s" % args.time)
    axes.set_title("Threshold scan of %s" % name)
    axes.grid(True, which="both", alpha=0.3)
    axes.legend()
    figure.tight_layout()
    figure.savefig(args.output, dpi=100)
    print("wrote", args.output)


if __name__ == "__main__":
    main()
