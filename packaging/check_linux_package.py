#!/usr/bin/env python3
"""Checks the Linux package as a user gets it: installed from a build tree (cmake --install) or unpacked from the
tarball, then moved elsewhere. The tree must hold exactly the files that ship (and at least the guides of every
subject, their links leading inside it), its programs must find lib/ through a relative run path only, need no newer
glibc than the install text says, answer --version, --help and an unknown option as a user expects, its jars must
be Java 8 class files, its notices must hold each licence whole, the examples must run from it, and corvane-sim
started from it must load the installed telectl plug-in and answer the shipped Python client; the Tango server's
launcher must find its wheels.

    check_linux_package.py --install-from BUILD_DIR --work DIR --version V
    check_linux_package.py --tarball lumetra-V-linux-x86_64.tar.gz --work DIR --version V
"""

import argparse
import os
import pathlib
import queue
import re
import shutil
import socket
import subprocess
import sys
import tarfile
import threading
import zipfile

import package_texts

PROJECT = "lumetra"


DOC = "share/doc/%s" % PROJECT
GUIDES = DOC + "/guides/"


def expected_files(version):
    """Everything but the guides (checked by subject: more pages may come)."""
    return {
        "README.txt",
        "bin/corvane-sim", "bin/burnertool", "bin/flash-example", "bin/fwload-example", "bin/eqtrim-example",
        "lib/libtelectl.so", "lib/libloaderlib.so", "lib/libtrimlib.so", "lib/libsimhostjni.so",
        "share/java/fwload.jar", "share/java/eqtrim.jar", "share/java/fwload_example.jar",
        "share/java/eqtrim_example.jar", "share/java/simhost_java.jar",
        "share/python/telectl-%s-py3-none-any.whl" % version,
        "share/python/telectl_tango-%s-py3-none-any.whl" % version, "bin/TelectlDetector",
        DOC + "/INSTALL.txt", DOC + "/NOTICES.txt", DOC + "/LICENSE.txt", DOC + "/CHANGES.md",
        DOC + "/examples/threshold_scan.py", DOC + "/examples/eqreport.py", DOC + "/examples/sample.hex",
        DOC + "/examples/java/FlashExample.java", DOC + "/examples/java/EqualizationExample.java",
    }


Failed = package_texts.Failed


def check(condition, message):
    if not condition:
        raise Failed(message)


def files_of(root):
    return {p.relative_to(root).as_posix() for p in root.rglob("*") if p.is_file() or p.is_symlink()}


def run_paths(elf):
    """The RPATH and RUNPATH entries of an ELF file, from readelf's dynamic section."""
    out = subprocess.run(["readelf", "-d", str(elf)], capture_output=True, text=True, check=True).stdout
    paths = []
    for line in out.splitlines():
        if "(RPATH)" in line or "(RUNPATH)" in line:
            paths += line.split("[", 1)[1].rstrip("]").split(":")
    return paths


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def glibc_needed(elf):
    """The newest GLIBC_x.y symbol version an ELF file asks for, as a tuple."""
    out = subprocess.run(["objdump", "-T", str(elf)], capture_output=True, text=True, check=True).stdout
    return max((tuple(int(n) for n in v.split(".")) for v in re.findall(r"GLIBC_([0-9]+(?:\.[0-9]+)+)", out)),
               default=(0,))


def class_versions(jar):
    """The class file major versions in a jar."""
    with zipfile.ZipFile(jar) as archive:
        return {int.from_bytes(archive.read(n)[6:8], "big") for n in archive.namelist() if n.endswith(".class")}


def check_texts(root):
    guides = {p.relative_to(root / GUIDES).as_posix(): p.read_text(errors="replace")
              for p in (root / GUIDES).rglob("*") if p.is_file()}
    package_texts.check_guides(guides, ".md", {p.name for p in (root / DOC).iterdir() if p.is_file()})
    package_texts.check_notices((root / DOC / "NOTICES.txt").read_text(), (root / DOC / "LICENSE.txt").read_text())
    for jar in sorted((root / "share/java").glob("*.jar")):
        check(class_versions(jar) == {52}, "%s: class file versions %s, not Java 8's 52" % (jar.name,
                                                                                         class_versions(jar)))


# Each program with the exit status and the start of the output that --version, --help and an unknown option give.
def check_options(root, version, wheel):
    python = [sys.executable, "-B"]
    examples = root / DOC / "examples"
    programs = [
        ("corvane-sim", [str(root / "bin/corvane-sim")]),
        ("burnertool", [str(root / "bin/burnertool")]),
        ("flash-example", [str(root / "bin/flash-example")]),
        ("fwload-example", [str(root / "bin/fwload-example")]),
        ("eqtrim-example", [str(root / "bin/eqtrim-example")]),
        ("telectl", python + ["-m", "telectl"]),
        ("threshold_scan", python + [str(examples / "threshold_scan.py")]),
        ("eqreport", python + [str(examples / "eqreport.py")]),
    ]
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen", PYTHONPATH=str(wheel))
    for name, command in programs:
        for option, status, start in (("--version", 0, "%s %s\n" % (name, version)), ("--help", 0, "usage:"),
                                      ("--no-such-option", 2, None)):
            out = subprocess.run(command + [option], capture_output=True, text=True, timeout=60, env=env)
            shown = out.stdout if status == 0 else out.stderr
            ok = out.returncode == status and (start is None or shown.lower().startswith(start)) and \
                "Traceback" not in out.stderr
            check(ok, "%s %s: exit %d, %r" % (name, option, out.returncode, out.stdout + out.stderr))


def check_tree(root, version):
    found = files_of(root)
    outside_guides = {f for f in found if not f.startswith(GUIDES)}
    check(outside_guides == expected_files(version),
          "files: missing %s, unexpected %s" % (sorted(expected_files(version) - outside_guides),
                                                sorted(outside_guides - expected_files(version))))
    check_texts(root)
    stated = re.search(r"glibc ([0-9.]+) or newer", (root / DOC / "INSTALL.txt").read_text())
    check(stated, "INSTALL.txt names no glibc")
    stated = tuple(int(n) for n in stated.group(1).split("."))
    for name in sorted(found):
        path = root / name
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        check(all(p.startswith("$ORIGIN") for p in run_paths(path)),
              "%s has a run path outside the tree: %s" % (name, run_paths(path)))
        if name.startswith("bin/"):
            check(run_paths(path) == ["$ORIGIN/../lib"], "%s: run path %s" % (name, run_paths(path)))
        check(glibc_needed(path) <= stated, "%s needs glibc %s, INSTALL.txt says %s" % (
            name, ".".join(map(str, glibc_needed(path))), ".".join(map(str, stated))))
    check_options(root, version, root / ("share/python/telectl-%s-py3-none-any.whl" % version))
    # The examples on a simulated interface: the native one, and the Java one through the tree's jars and lib/.
    sim = dict(os.environ, LUMETRA_USB_DRIVER="sim", LUMETRA_SIM_DEVICES="Lumetra2 USB Packaged")
    sample = str(root / DOC / "examples/sample.hex")
    for command, answer in ((["flash-example", "--send", "i", sample], "[data ] Lumetra2 USB firmware"),
                            (["fwload-example", "list"], "Lumetra2 USB Packaged"),
                            (["fwload-example", "flash", sample], "flashFirmware: 0")):
        out = subprocess.run([str(root / "bin" / command[0])] + command[1:], capture_output=True, text=True,
                             timeout=120, env=sim)
        check(out.returncode == 0 and answer in out.stdout,
              "%s: %r (exit %d)" % (" ".join(command), out.stdout + out.stderr, out.returncode))
    # The equalization example as INSTALL.txt runs it, then eqreport on what it wrote.
    run_dir = root.parent / "eq-example"
    run_dir.mkdir()
    out = subprocess.run([str(root / "bin/eqtrim-example")], cwd=str(run_dir), capture_output=True, text=True,
                         timeout=120)
    check(out.returncode == 0 and "Equalization finished." in out.stdout and "gainScan: 0" in out.stdout,
          "eqtrim-example: %r (exit %d)" % (out.stdout[-2000:] + out.stderr, out.returncode))
    out = subprocess.run([sys.executable, "-B", str(root / DOC / "examples/eqreport.py"),
                          str(run_dir / "Equalization/SPM/HGM/NoiseFloor/THL"), "-o", str(run_dir / "eqreport.png")],
                         capture_output=True, text=True, timeout=120, env=dict(os.environ, MPLBACKEND="Agg"))
    check(out.returncode == 0 and (run_dir / "eqreport.png").stat().st_size > 0,
          "eqreport: %r (exit %d)" % (out.stdout + out.stderr, out.returncode))


def check_serves(root, work, version):
    """corvane-sim from the tree, its plug-in from the tree's lib/, the shipped client (the wheel) talking to it."""
    config = work / "config"
    config.mkdir()
    command_port, status_port = free_port(), free_port()
    (config / "telectl.ini").write_text("[Main]\nCorvaneCommandPort=%d\nCorvaneStatusPort=%d\n"
                                        % (command_port, status_port))
    # Started from another directory, with nothing of the build on any search path.
    env = {k: v for k, v in os.environ.items() if k not in ("LD_LIBRARY_PATH", "PYTHONPATH")}
    sim = subprocess.Popen([str(root / "bin" / "corvane-sim"), "--config-dir", str(config), "--devices", "2"],
                           cwd=str(work), env=env, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                           stderr=subprocess.PIPE, text=True)
    lines = queue.Queue()
    threading.Thread(target=lambda: [lines.put(l) for l in sim.stdout] + [lines.put(None)], daemon=True).start()
    try:
        ready = lines.get(timeout=60)
        check(ready == "corvane-sim: ready\n", "corvane-sim did not start: %r" % ready)
        maps = pathlib.Path("/proc/%d/maps" % sim.pid).read_text()
        plugin = str((root / "lib" / "libtelectl.so").resolve())
        check(plugin in maps, "corvane-sim has not loaded %s" % plugin)
        wheel = root / ("share/python/telectl-%s-py3-none-any.whl" % version)
        client = ("import sys, telectl\n"
                  "assert telectl.__file__.startswith(sys.argv[1]), telectl.__file__\n"
                  "with telectl.connect('127.0.0.1', int(sys.argv[2]), timeout=20) as t:\n"
                  "    print(telectl.__version__); print(t.banner); print(len(t.devices()))\n")
        out = subprocess.run([sys.executable, "-B", "-c", client, str(wheel), str(command_port)], cwd=str(work),
                             env=dict(env, PYTHONPATH=str(wheel)), capture_output=True, text=True, timeout=60)
        check(out.returncode == 0, "client: %s" % out.stderr)
        check(out.stdout.splitlines() == [version, "### CORVANE Telectl ver 1.0 (Build 25) ###", "2"],
              "client saw %r" % out.stdout)
        # The Tango server's launcher finds both wheels (where the system has PyTango: it asks for its instance).
        has_tango = subprocess.run([sys.executable, "-c", "import tango"], capture_output=True).returncode == 0
        if has_tango:
            out = subprocess.run([str(root / "bin" / "TelectlDetector"), "--help"], cwd=str(work),
                                 env=dict(env, PYTHON=sys.executable), capture_output=True, text=True, timeout=60)
            check(out.returncode == 0 and out.stdout.startswith("usage: TelectlDetector instance_name"),
                  "TelectlDetector --help: %r (exit %d)" % (out.stdout + out.stderr, out.returncode))
    finally:
        if sim.poll() is None:
            sim.stdin.write("quit\n")
            sim.stdin.flush()
            try:
                sim.wait(30)
            except subprocess.TimeoutExpired:
                sim.kill()
                sim.wait()
    errors = sim.stderr.read()
    check(sim.returncode == 0, "corvane-sim ended with %d: %s" % (sim.returncode, errors))


def main():
    parser = argparse.ArgumentParser()
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--install-from", type=pathlib.Path, help="a build tree to install with cmake --install")
    source.add_argument("--tarball", type=pathlib.Path)
    parser.add_argument("--work", type=pathlib.Path, required=True, help="a directory of the check's own (emptied)")
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    args = parser.parse_args()

    work = args.work.resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    top = "%s-%s-linux-x86_64" % (PROJECT, args.version)
    if args.install_from:
        done = subprocess.run([args.cmake, "--install", str(args.install_from), "--prefix", str(work / "installed")],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(done.stdout + done.stderr, file=sys.stderr)
            return 1
        first = work / "installed"
    else:
        with tarfile.open(args.tarball) as archive:
            names = archive.getnames()
            outside = [n for n in names if n != top and not n.startswith(top + "/")]
            if outside:
                print("%s: entries outside %s/: %s" % (args.tarball, top, outside[:5]), file=sys.stderr)
                return 1
            archive.extractall(work / "unpacked", filter="tar") if hasattr(tarfile, "data_filter") \
                else archive.extractall(work / "unpacked")
        first = work / "unpacked" / top
    # Moved after installing: nothing may depend on where the tree was first put.
    root = work / "moved" / top
    root.parent.mkdir()
    first.rename(root)
    try:
        check_tree(root, args.version)
        check_serves(root, work, args.version)
    except Failed as failure:
        print("package check: %s" % failure, file=sys.stderr)
        return 1
    print("package check: %s is complete, relocatable, and serves" % (args.tarball or args.install_from))
    return 0


if __name__ == "__main__":
    sys.exit(main())
