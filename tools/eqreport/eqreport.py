#!/usr/bin/python3
"""Draws the picture of a threshold equalization from the text files trimlib leaves in its output directory.

    eqreport.py <output directory> [--device NAME] [-o picture.png]

The directory is the one that holds the device's files (for example Equalization/SPM/HGM/NoiseFloor/THL).
Every file is appended to by each run with the same parameters, so the last full map of a file belongs to
the latest run; that is the one drawn. The figures shown on the picture are also printed, one per line.
"""

import argparse
import math
import os
import re
import sys

# The release this script ships with (held to the project's version by its tests).
__version__ = "1.0.0"

PIXELS = 65536
SIDE = 256
NO_EDGE = 511
ABOVE_SWEEP = 512  # responded at the first threshold of a sweep from the top: no edge crossed (a hot pixel)


def read_numbers(path):
    """All unsigned numbers of a list file, or None when the file is absent."""
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            return [int(tok) for tok in f.read().split() if tok.isdigit()]
    except OSError:
        return None


def read_list(path):
    """The last full map of a list file (one value per line, or any white space between values)."""
    values = read_numbers(path)
    if values is None or len(values) < PIXELS:
        return None
    whole = len(values) // PIXELS * PIXELS
    return values[whole - PIXELS:whole]


def read_matrix(path):
    """The last full map of a matrix file: lines of a row number followed by the row's 256 values."""
    try:
        with open(path, "r", encoding="ascii", errors="replace") as f:
            lines = [line.split() for line in f if line.strip()]
    except OSError:
        return None
    rows = [line[1:] for line in lines if len(line) == SIDE + 1]
    if len(rows) < SIDE:
        return None
    whole = len(rows) // SIDE * SIDE
    return [int(v) for row in rows[whole - SIDE:whole] for v in row]


def valid(edges):
    """Edges that count in the statistics: 1..510 (0 is no measurement, 511 no edge, 512 above the sweep)."""
    return [e for e in edges if 0 < e < NO_EDGE]


def mean_rms(edges):
    v = valid(edges)
    if not v:
        return None, None
    m = sum(v) / len(v)
    return m, math.sqrt(sum((e - m) ** 2 for e in v) / len(v))


def find_device(directory, wanted):
    """The name every file of the run starts with (empty when the host gave no device name)."""
    names = set()
    for entry in os.listdir(directory):
        match = re.match(r"(.*)_final_scan\.txt$", entry)
        if match:
            names.add(match.group(1))
    if wanted is not None:
        if wanted not in names:
            sys.exit(f"eqreport: no finished equalization of device '{wanted}' in {directory}")
        return wanted
    if not names:
        sys.exit(f"eqreport: no '*_final_scan.txt' in {directory}: not an equalization output directory")
    if len(names) > 1:
        sys.exit("eqreport: several devices in " + directory + " (" + ", ".join(sorted(names)) + "); choose one with --device")
    return names.pop()


def load(directory, device):
    base = os.path.join(directory, device)

    def first(*candidates):
        for reader, suffix in candidates:
            data = reader(base + suffix)
            if data is not None:
                return data, suffix
        return None, None

    maps = {}
    maps["off"] = first((read_list, "_step1.txt"), (read_matrix, "_noiseThr1.txt"),
                        (read_list, "_noiseThr1_low.txt"))
    # THRN on at the optimised THRN DAC when that stage ran, else at the start DAC.
    maps["on"] = first((read_list, "_step4.txt"), (read_list, "_step2.txt"), (read_matrix, "_noiseThr2.txt"),
                       (read_list, "_noiseThr2_low.txt"))
    # A refined run's final edges are those of its refined trims.
    maps["final"] = first((read_list, "_refined_scan.txt"), (read_list, "_final_scan.txt"),
                          (read_matrix, "_noiseOptF_raw.txt"))
    maps["band"] = first((read_matrix, "_noiseOptF_fine.txt"),)

    steps, passes = [], []
    for entry in os.listdir(directory):
        match = re.match(re.escape(device) + r"_THLOpt(\d+)\.txt$", entry)
        if match:
            steps.append(int(match.group(1)))
        match = re.match(re.escape(device) + r"_refine(\d+)_adj\.txt$", entry)
        if match:
            passes.append(int(match.group(1)))
    adjust_candidates = [(read_matrix, f"_refine{i}_adj.txt") for i in sorted(passes, reverse=True)]
    adjust_candidates += [(read_matrix, f"_THLOpt{i}.txt") for i in sorted(steps, reverse=True)]
    adjust_candidates += [(read_matrix, "_THLOpt.txt"), (read_list, "_step6_adjDAC.txt")]
    maps["adjust"] = first(*adjust_candidates)
    return {k: v for k, (v, _) in maps.items()}, {k: s for k, (_, s) in maps.items()}


def above_sweep(maps):
    """Pixels the initial sweeps marked as answering from their first threshold; trimlib leaves them out of the
    statistics of every later sweep and masks them."""
    marked = set()
    for key in ("off", "on"):
        if maps.get(key) is not None:
            marked.update(i for i, e in enumerate(maps[key]) if e == ABOVE_SWEEP)
    return marked


def figures(maps):
    out = {}
    above = above_sweep(maps)
    for key in ("off", "on", "final"):
        if maps.get(key) is not None:
            edges = maps[key]
            if key == "final" and above:
                edges = [NO_EDGE if i in above else e for i, e in enumerate(edges)]
            out[key] = mean_rms(edges)
    out["above_sweep"] = len(above)
    final = maps.get("final")
    band = maps.get("band")
    if final is not None:
        out["no_edge"] = sum(1 for e in final if e >= NO_EDGE)
    if band is not None and final is not None:
        out["band_masked"] = sum(1 for i, (f, b) in enumerate(zip(final, band))
                                 if b >= NO_EDGE and f < NO_EDGE and i not in above)
        out["counting"] = sum(1 for b in band if b < NO_EDGE)
    return out


def sweep_step(edges):
    """The threshold step of the sweep that found the edges: the greatest common divisor of their spacings."""
    values = sorted(set(edges))
    step = 0
    for a, b in zip(values, values[1:]):
        step = math.gcd(step, b - a)
    return step or 1


def fmt(value):
    return "-" if value is None else f"{value:.2f}"


def draw(maps, stats, device, directory, out_path, refined=False):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib.colors import ListedColormap
    import numpy as np

    fig = plt.figure(figsize=(12, 9), dpi=100, layout="constrained")
    grid = fig.add_gridspec(2, 2, height_ratios=[1, 1.2])
    hist = fig.add_subplot(grid[0, :])
    labels = {"off": "THRN off", "on": "THRN on", "final": "equalized, refined" if refined else "equalized"}
    colours = {"off": "tab:blue", "on": "tab:orange", "final": "tab:green"}
    for key, label in labels.items():
        if maps.get(key) is None or not valid(maps[key]):
            continue
        edges = valid(maps[key])
        if key == "final":
            above = above_sweep(maps)
            edges = valid([NO_EDGE if i in above else e for i, e in enumerate(maps[key])])
        # A sweep marks edges only on its own grid (every second threshold in the initial sweeps): one bar per
        # swept threshold, covering the thresholds up to the next one swept, in pixels per DAC unit so that
        # histograms of different steps compare.
        step = sweep_step(edges)
        bins = np.arange(min(edges), max(edges) + 2 * step, step)
        m, s = stats[key]
        hist.hist(edges, bins=bins, weights=np.full(len(edges), 1.0 / step), histtype="stepfilled", alpha=0.45,
                  color=colours[key], edgecolor=colours[key], label=f"{label}: mean {fmt(m)}, RMS {fmt(s)}")
    hist.set_xlabel("threshold edge (DAC units)")
    hist.set_ylabel("pixels per DAC unit")
    hist.set_title(f"Threshold equalization of {device or '(no device name)'}")
    hist.legend(loc="upper right")

    adjust = fig.add_subplot(grid[1, 0])
    if maps.get("adjust") is not None:
        image = adjust.imshow(np.array(maps["adjust"]).reshape(SIDE, SIDE), cmap="viridis", vmin=0, vmax=15,
                              interpolation="nearest", origin="upper")
        fig.colorbar(image, ax=adjust, fraction=0.046, pad=0.04, ticks=[0, 5, 10, 15])
    adjust.set_title("adjustment (0..15)")
    adjust.set_xlabel("column")
    adjust.set_ylabel("row")

    masks = fig.add_subplot(grid[1, 1])
    final, band = maps.get("final"), maps.get("band")
    if final is not None:
        kinds = np.zeros(PIXELS, dtype=int)
        f = np.array(final)
        kinds[f >= NO_EDGE] = 1
        masks.imshow(kinds.reshape(SIDE, SIDE), cmap=ListedColormap(["#f4f4f4", "black"]), vmin=0, vmax=1,
                     interpolation="nearest", origin="upper")
        above = np.zeros(PIXELS, dtype=bool)
        above[list(above_sweep(maps))] = True
        if band is not None:
            # Single masked pixels vanish at the picture's scale: each gets a marker.
            rows, cols = np.divmod(np.flatnonzero((np.array(band) >= NO_EDGE) & (f < NO_EDGE) & ~above), SIDE)
            masks.scatter(cols, rows, s=14, facecolors="none", edgecolors="tab:red", linewidths=1.2)
        rows, cols = np.divmod(np.flatnonzero(above), SIDE)
        masks.scatter(cols, rows, s=16, marker="x", color="tab:orange", linewidths=1.2)
        masks.set_xlim(-0.5, SIDE - 0.5)
        masks.set_ylim(SIDE - 0.5, -0.5)
    lines = [f"no final edge (black): {stats.get('no_edge', '-')}"]
    if stats.get("above_sweep"):
        lines.append(f"answering from the top of the sweeps (orange crosses): {stats['above_sweep']}")
    if "band_masked" in stats:
        lines.append(f"masked by the band (red circles): {stats['band_masked']}")
        lines.append(f"counting: {stats['counting']}")
    masks.set_title("masked pixels\n" + "\n".join(lines), fontsize=9)
    masks.set_xlabel("column")
    masks.set_ylabel("row")
    fig.suptitle(directory, fontsize=8, color="grey", x=0.01, ha="left")
    fig.savefig(out_path)


def main(argv=None):
    parser = argparse.ArgumentParser(description="Picture of a threshold equalization from its output files.")
    parser.add_argument("directory", help="directory holding the device's files, e.g. Equalization/SPM/HGM/NoiseFloor/THL")
    parser.add_argument("--device", help="device name (needed when the directory holds several devices)")
    parser.add_argument("-o", "--output", help="picture to write (default: <device>_eqreport.png in the directory)")
    parser.add_argument("--version", action="version", version="eqreport %s" % __version__)
    args = parser.parse_args(argv)
    if not os.path.isdir(args.directory):
        sys.exit(f"eqreport: {args.directory} is not a directory")
    device = find_device(args.directory, args.device)
    maps, sources = load(args.directory, device)
    if maps.get("final") is None:
        sys.exit(f"eqreport: {device}_final_scan.txt holds no full map")
    stats = figures(maps)
    out_path = args.output or os.path.join(args.directory, f"{device}_eqreport.png")
    draw(maps, stats, device, args.directory, out_path, refined=sources.get("final") == "_refined_scan.txt")
    for key, label in (("off", "thrn_off"), ("on", "thrn_on"), ("final", "final")):
        if key in stats:
            m, s = stats[key]
            print(f"{label}: mean {fmt(m)} rms {fmt(s)} ({sources[key].lstrip('_')})")
    for key in ("no_edge", "above_sweep", "band_masked", "counting"):
        if key in stats:
            print(f"{key}: {stats[key]}")
    print(f"picture: {out_path}")


if __name__ == "__main__":
    main()
