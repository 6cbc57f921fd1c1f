"""The parts together, as a lab uses them: trimlib equalizes a chip of the simulated host (corvane-sim's console
"equalize"), then a threshold scan through telectl shows in its frames where each pixel's noise edge went."""

import time

import pytest

import telectl

numpy = pytest.importorskip("numpy")

# A pixel's noise edge is the threshold where its expected noise count in a frame reaches the level; that count
# grows a hundredfold and more a step below the edge, so the edge depends on the exposure over the level alone.
# 0.05 s over a level of 1 marks the edges of the equalization's own frames (acqTime 0.5 s, thresholdLevel 10) at a
# tenth of the time a frame takes on the host's clock.
SECONDS = 0.05
LEVEL = 1


def scan(t, frames, thresholds):
    """One frame at each THL of device 0 (highest first), as counts: rows follow thresholds."""
    t.setvals(
        0,
        {
            "ACQ_FileOutputEnabled": True,
            "ACQ_FileOutputMode": 3,
            "ACQ_FileName": str(frames / "scan.bin"),
            "ACQ_AcqCount": 1,
            "ACQ_AcqTime": SECONDS,
            "ACQ_RepeatEnabled": False,
        },
    )
    counts = []
    for thl in thresholds:
        t.setdacs(0, {"THL": thl})
        assert list(t.acquire(0))[-1].finished
        counts.append(telectl.read_frame(frames / "scan0.bin", "Binary matrix").ravel())
    return numpy.stack(counts)


def noise_edges(thresholds, counts):
    """Each pixel's noise edge: the highest threshold whose frame counts above LEVEL, as trimlib's finder marks it.
    NaN for a pixel without an edge inside the scan: counting at its top (a broken column's readout) or nowhere."""
    above = counts > LEVEL
    edges = numpy.asarray(thresholds, dtype=float)[above.argmax(axis=0)]
    inside = above.any(axis=0) & ~above[0]
    return numpy.where(inside, edges, numpy.nan)


def test_equalization_narrows_the_noise_edges_a_threshold_scan_sees(own_sim, tmp_path):
    own_sim.console("detector 0 preset wide")
    own_sim.console("beam 0 off")  # noise alone, as in the equalization's own frames
    frames = tmp_path / "frames"
    frames.mkdir()
    began = time.monotonic()
    with own_sim.connect() as t:
        # Before: adjustment 0 and THRN off everywhere; the wide chip's edges lie about 11.5 +- 6.
        before_thresholds = list(range(34, -1, -2))
        before = noise_edges(before_thresholds, scan(t, frames, before_thresholds))

        reply = own_sim.console("equalize 0 %s" % (tmp_path / "eq"))
        figures = dict(line.split(" ", 1) for line in reply)
        mean, rms = float(figures["mean"]), float(figures["rms"])
        prefix = figures["prefix"]
        assert (tmp_path / "eq" / "Equalization").is_dir() and prefix.startswith(str(tmp_path / "eq"))

        # The equalization set THRN and DAC pixel on the device; telectl's copy of the DACs is older, and setting
        # THL writes all of them back, so it reads them first.
        dacs = t.getdacs(0)
        t.loaddacs(0)
        assert t.getdacs(0) != dacs

        # After: the final adjustments put the edges near the target 10, a few steps wide.
        after_thresholds = list(range(round(mean) + 6, max(round(mean) - 6, 0) - 1, -1))
        after = noise_edges(after_thresholds, scan(t, frames, after_thresholds))
    took = time.monotonic() - began

    spread_before, spread_after = numpy.nanstd(before), numpy.nanstd(after)
    print(
        "edges: before %.2f +- %.2f (%d pixels), after %.2f +- %.2f (%d pixels); equalization %.2f +- %.3f; %.1f s"
        % (
            numpy.nanmean(before),
            spread_before,
            numpy.count_nonzero(~numpy.isnan(before)),
            numpy.nanmean(after),
            spread_after,
            numpy.count_nonzero(~numpy.isnan(after)),
            mean,
            rms,
            took,
        )
    )
    assert numpy.nanmean(after) == pytest.approx(mean, abs=0.2)
    # The scan measures what the final sweep measured (same exposure, level and step) with noise drawn afresh, which
    # moves a pixel that sits on its edge by a step now and then; over 65,000 pixels that changes the spread by a few
    # per cent at most.
    assert spread_after == pytest.approx(rms, rel=0.1)
    assert spread_after < spread_before / 4
    # Nearly every pixel has its edge in the window: all but the rows of the broken columns, under 1 %.
    assert numpy.count_nonzero(~numpy.isnan(after)) > 0.99 * after.size


def test_equalize_refusals_and_failures_say_why(own_sim, tmp_path):
    assert "| equalize <dev> <output directory> [<param>=<value> ...] | log |" in own_sim.console("help")[0]
    directory = tmp_path / "eq"
    cases = [
        ("equalize 0", "usage: equalize <dev> <output directory>"),
        ("equalize 9 %s" % directory, "no device 9"),
        ("equalize x %s" % directory, "device is not a number: x"),
        ("equalize 0 %s spacing=x" % directory, "bad value for spacing: x"),
        ("equalize 0 %s useTP=2" % directory, r"bad value for useTP: 2 \(0 or 1\)"),
        ("equalize 0 %s acqMode=3" % directory, r"bad value for acqMode: 3 \(0 or 1\)"),
        ("equalize 0 %s acqTime=nan" % directory, "bad value for acqTime: nan"),
        ("equalize 0 %s nosuch=1" % directory, r"unknown parameter nosuch \(the parameters: thresholdSelect acqMode"),
        ("equalize 0 %s spacing" % directory, "expected <param>=<value>: spacing"),
        ("equalize 0 %s" % (tmp_path / "stderr.txt"), "cannot make the output directory"),
    ]
    for line, why in cases:
        with pytest.raises(RuntimeError, match="console %r: error: %s" % (line, why)):
            own_sim.console(line)
    assert not directory.exists()

    # A host call that fails ends the run with trimlib's own message.
    own_sim.console("fail savePixelConfig next")
    failed = r"error: equalization failed, stopped at \"Final loop\": \"Error saving PixCfg\""
    with pytest.raises(RuntimeError, match=failed):
        own_sim.console("equalize 0 %s" % directory)

    # A device that is acquiring is left alone.
    with own_sim.connect() as t:
        t.setvals(0, {"ACQ_FileOutputEnabled": False, "ACQ_AcqCount": 1000, "ACQ_AcqTime": 0.05})
        t.start(0)
        with pytest.raises(RuntimeError, match="error: device 0 is acquiring"):
            own_sim.console("equalize 0 %s" % directory)
        t.abort(0)
