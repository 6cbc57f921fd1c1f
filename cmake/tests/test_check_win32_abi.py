"""CheckWin32Abi.py on a small Java class and the nm listing of its 32-bit objects, each case altering one side."""

import os
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "..", "CheckWin32Abi.py")
FIXTURE = os.path.join(HERE, "win32abi")
PREFIX = "Java_lab_native_1probe_Probe_"

# (case, Java text replaced, nm text replaced, expected faults: None, one or a tuple)
CASES = [
    ("as built", None, None, None),
    ("int widened to long in Java", ("wide(long address, double volts, int count)",
                                     "wide(long address, double volts, long count)"), None,
     f"_{PREFIX}wide@28: takes 28 argument bytes, Probe.java:17"),
    ("double narrowed to float in Java", ("double volts", "float volts"), None,
     f"_{PREFIX}wide@28: takes 28 argument bytes, Probe.java:17 (native long wide(long address, float volts, int count)) "
     "needs 24"),
    ("argument dropped in C++", None, (f"{PREFIX}text@16", f"{PREFIX}text@12"),
     f"_{PREFIX}text@12: takes 12 argument bytes"),
    ("array of long counted as a reference", None, (f"{PREFIX}arrays@24", f"{PREFIX}arrays@36"),
     f"_{PREFIX}arrays@36: takes 36 argument bytes"),
    ("native added in Java", ("public static int notNative(long value)", "public static native int added(long v);\n"
                              "    public static int notNative(long value)"), None,
     f"{PREFIX}added: declared in Probe.java:28 (native int added(long v)) but not defined in the objects"),
    ("native removed from Java", ("public static native int none();", ""), None,
     f"_{PREFIX}none@8: defined in the objects but declared native in none of"),
    ("native renamed in Java", ("under_score(", "underScore("), None,
     (f"{PREFIX}underScore: declared in Probe.java:25", f"_{PREFIX}under_1score@44: defined in the objects but declared")),
    ("method compiled cdecl", None, (f"{PREFIX}none@8", f"{PREFIX}none"),
     f"_{PREFIX}none: not __stdcall (no @N); Probe.java:13 needs @8"),
    ("JNI_OnLoad with one argument", None, ("_JNI_OnLoad@8", "_JNI_OnLoad@4"),
     "_JNI_OnLoad@4: JNI_OnLoad must be __stdcall with (JavaVM*, void*), _JNI_OnLoad@8"),
    ("JNI_OnLoad compiled cdecl", None, ("_JNI_OnLoad@8", "_JNI_OnLoad"),
     "_JNI_OnLoad: JNI_OnLoad must be __stdcall"),
    ("entry compiled stdcall", None, ("_InitProbe", "_InitProbe@4"),
     "_InitProbe@4: InitProbe must be __cdecl (HOST_CALL), defined as _InitProbe without @N"),
    ("entry missing", None, ("_InitProbe", "_InitProbes"), "InitProbe: not defined in the objects"),
]


def run_check(java_text, nm_text):
    with tempfile.TemporaryDirectory() as tmp:
        java = os.path.join(tmp, "Probe.java")
        listing = os.path.join(tmp, "probe.nm")
        with open(java, "w", encoding="utf-8") as f:
            f.write(java_text)
        with open(listing, "w", encoding="utf-8") as f:
            f.write(nm_text)
        return subprocess.run([sys.executable, SCRIPT, "--java", "Probe.java", "--cdecl", "InitProbe", "probe.nm"],
                              capture_output=True, text=True, cwd=tmp)


class CheckWin32AbiTest(unittest.TestCase):
    def setUp(self):
        with open(os.path.join(FIXTURE, "Probe.java"), encoding="utf-8") as f:
            self.java = f.read()
        with open(os.path.join(FIXTURE, "probe.nm"), encoding="utf-8") as f:
            self.nm = f.read()

    def test_cases(self):
        for case, java_edit, nm_edit, fault in CASES:
            with self.subTest(case):
                java, nm = self.java, self.nm
                if java_edit:
                    self.assertIn(java_edit[0], java)
                    java = java.replace(java_edit[0], java_edit[1], 1)
                if nm_edit:
                    self.assertIn(nm_edit[0], nm)
                    nm = nm.replace(nm_edit[0], nm_edit[1], 1)
                result = run_check(java, nm)
                if fault is None:
                    self.assertEqual(result.returncode, 0, result.stderr)
                    self.assertIn("JNI_OnLoad@8, arrays@24, generic@20, instance@28, none@8, text@16, under_score@44, wide@28",
                                  result.stdout)
                else:
                    faults = fault if isinstance(fault, tuple) else (fault,)
                    self.assertEqual(result.returncode, 1, result.stdout)
                    for expected in faults:
                        self.assertIn(expected, result.stderr)
                    # Nothing else in the pair is reported.
                    self.assertEqual(result.stderr.count("\n  "), len(faults), result.stderr)

    def test_reads_objects_through_nm(self):
        # A stand-in nm that prints the listing: the inputs are then objects, not listings.
        with tempfile.TemporaryDirectory() as tmp:
            nm = os.path.join(tmp, "nm")
            with open(nm, "w") as f:
                f.write(f"#!/bin/sh\ncat '{os.path.join(FIXTURE, 'probe.nm')}'\n")
            os.chmod(nm, 0o755)
            result = subprocess.run([sys.executable, SCRIPT, "--nm", nm, "--java",
                                     os.path.join(FIXTURE, "Probe.java"), "native.cpp.obj"],
                                    capture_output=True, text=True)
            self.assertEqual(result.returncode, 0, result.stderr)


if __name__ == "__main__":
    unittest.main()
