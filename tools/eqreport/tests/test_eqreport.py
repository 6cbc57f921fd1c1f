"""eqreport against a small synthetic output directory written in trimlib's two text layouts."""

import io
import os
import random
import re
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "eqreport.py")


def write_list(path, values):
    with open(path, "a") as f:
        f.writelines(f"{v}\n" for v in values)


def write_matrix(path, values):
    with open(path, "a") as f:
        for r in range(256):
            f.write(f"{r}\t" + "".join(f"{v}\t" for v in values[r * 256:(r + 1) * 256]) + "\n")


def edges(rng, mean, sigma, holes):
    out = [max(1, min(510, round(rng.gauss(mean, sigma)))) for _ in range(65536)]
    for i in holes:
        out[i] = 511
    return out


def stats(values):
    v = [e for e in values if 0 < e < 511]
    m = sum(v) / len(v)
    return m, (sum((e - m) ** 2 for e in v) / len(v)) ** 0.5


class EqReportTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.dir = self.tmp.name
        self.rng = random.Random(7)

    def tearDown(self):
        self.tmp.cleanup()

    def run_report(self, *args):
        return subprocess.run([sys.executable, SCRIPT, self.dir, *args], capture_output=True, text=True)

    def write_run(self, prefix, off_mean, final_sigma):
        holes = range(5 * 256, 5 * 256 + 256, 7)
        off = edges(self.rng, off_mean, 2.5, holes)
        on = edges(self.rng, off_mean + 6, 2.5, holes)
        final = edges(self.rng, 10, final_sigma, holes)
        band = [511 if (f >= 511 or f > 13) else f for f in final]
        adjust = [self.rng.randrange(16) for _ in range(65536)]
        write_list(prefix + "_step1.txt", off)
        write_list(prefix + "_step2.txt", on)
        write_list(prefix + "_final_scan.txt", final)
        write_matrix(prefix + "_noiseOptF_fine.txt", band)
        write_matrix(prefix + "_THLOpt0.txt", [0] * 65536)
        write_matrix(prefix + "_THLOpt5.txt", adjust)
        return off, on, final, band

    def test_latest_run_of_appended_files_is_reported(self):
        prefix = os.path.join(self.dir, "D1")
        self.write_run(prefix, 20, 3.0)  # an earlier run with the same prefix
        off, on, final, band = self.write_run(prefix, 8, 0.7)
        out_png = os.path.join(self.dir, "pic.png")
        result = self.run_report("-o", out_png)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
        for key, values in (("thrn_off", off), ("thrn_on", on), ("final", final)):
            m, s = stats(values)
            self.assertTrue(lines[key].startswith(f"mean {m:.2f} rms {s:.2f}"), (key, lines[key]))
        self.assertEqual(int(lines["no_edge"]), 37)
        self.assertEqual(int(lines["band_masked"]), sum(1 for f, b in zip(final, band) if b == 511 and f < 511))
        self.assertEqual(int(lines["counting"]), sum(1 for b in band if b < 511))
        with open(out_png, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")

    def test_a_refined_run_is_reported_from_its_refined_edges(self):
        prefix = os.path.join(self.dir, "D4")
        self.write_run(prefix, 8, 0.7)
        refined = edges(self.rng, 10, 0.3, [3])
        write_list(prefix + "_refined_scan.txt", refined)
        write_matrix(prefix + "_refine1_adj.txt", [3] * 65536)
        result = self.run_report("-o", os.path.join(self.dir, "pic.png"))
        self.assertEqual(result.returncode, 0, result.stderr)
        m, s = stats(refined)
        self.assertIn(f"final: mean {m:.2f} rms {s:.2f} (refined_scan.txt)", result.stdout)
        self.assertIn("no_edge: 1\n", result.stdout)

    def test_matrix_files_alone_give_the_same_figures(self):
        prefix = os.path.join(self.dir, "D2")
        final = edges(self.rng, 10, 1.0, [0, 1])
        write_matrix(prefix + "_noiseThr1.txt", final)
        write_matrix(prefix + "_noiseOptF_raw.txt", final)
        open(prefix + "_final_scan.txt", "w").close()  # present but empty: the matrix copy is read
        result = self.run_report()
        self.assertEqual(result.returncode, 0, result.stderr)
        m, s = stats(final)
        self.assertIn(f"final: mean {m:.2f} rms {s:.2f} (noiseOptF_raw.txt)", result.stdout)
        self.assertIn(f"thrn_off: mean {m:.2f} rms {s:.2f} (noiseThr1.txt)", result.stdout)
        self.assertTrue(os.path.exists(prefix + "_eqreport.png"))

    def test_pixels_answering_from_the_top_are_left_out_of_every_statistic(self):
        # Three hot pixels: 512 in the initial sweeps, at the first step of the final sweep (69), masked by the band.
        prefix = os.path.join(self.dir, "D3")
        hot = [300, 4000, 65000]
        off = edges(self.rng, 8, 2.5, [])
        final = edges(self.rng, 10, 0.7, [])
        for i in hot:
            off[i] = 512
            final[i] = 69
        band = [511 if (i in hot or f > 13) else f for i, f in enumerate(final)]
        write_list(prefix + "_step1.txt", off)
        write_list(prefix + "_final_scan.txt", final)
        write_matrix(prefix + "_noiseOptF_fine.txt", band)
        result = self.run_report()
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = dict(line.split(": ", 1) for line in result.stdout.splitlines())
        m, s = stats([e for i, e in enumerate(final) if i not in hot])
        self.assertTrue(lines["final"].startswith(f"mean {m:.2f} rms {s:.2f}"), lines["final"])
        m, s = stats([e for e in off if e != 512])
        self.assertTrue(lines["thrn_off"].startswith(f"mean {m:.2f} rms {s:.2f}"), lines["thrn_off"])
        self.assertEqual(int(lines["above_sweep"]), 3)
        self.assertEqual(int(lines["band_masked"]), sum(1 for f in final if 13 < f < 511) - 3)

    def test_directories_that_are_not_a_finished_run(self):
        result = self.run_report()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("not an equalization output directory", result.stderr)
        for name in ("A", "B"):
            write_list(os.path.join(self.dir, name + "_final_scan.txt"), [10] * 65536)
        result = self.run_report()
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("choose one with --device", result.stderr)
        self.assertEqual(self.run_report("--device", "B").returncode, 0)

    def test_version_is_the_projects_and_unknown_options_are_usage_errors(self):
        cmake = open(os.path.join(HERE, "..", "..", "..", "CMakeLists.txt")).read()
        project = re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", cmake).group(1)
        result = subprocess.run([sys.executable, SCRIPT, "--version"], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout), (0, "eqreport %s\n" % project))
        result = self.run_report("--colour", "red")
        self.assertEqual(result.returncode, 2)
        self.assertIn("unrecognized arguments: --colour", result.stderr)


if __name__ == "__main__":
    unittest.main()
