#!/usr/bin/env python3
"""Checks the Linux package as a user gets it: installed from a build tree (cmake --install) or unpacked from the
tarball, then moved elsewhere. The tree must hold exactly the files that ship, its programs must find lib/ through a
relative run path only and print the project's version, the examples must run from it, and corvane-sim started from it must load the installed
telectl plug-in and answer the shipped Python client; the Tango server's launcher must find its wheels.

    check_linux_package.py --install-from BUILD_DIR --work DIR --version V
    check_linux_package.py --tarball lumetra-V-linux-x86_64.tar.gz --work DIR --version V
"""

import argparse
import os
import pathlib
import queue
import shutil
import socket
import subprocess
import sys
import tarfile
import threading

PROJECT = "lumetra"


def expected_files(version):
    return {
        "bin/corvane-sim", "bin/burnertool", "bin/flash-example", "bin/fwload-example",
        "lib/libtelectl.so", "lib/libloaderlib.so", "lib/libtrimlib.so",
        "share/java/fwload.jar", "share/java/eqtrim.jar", "share/java/fwload_example.jar",
        "share/python/telectl-%s-py3-none-any.whl" % version,
        "share/python/telectl_tango-%s-py3-none-any.whl" % version, "bin/TelectlDetector",
        "share/doc/%s/INSTALL.txt" % PROJECT, "share/doc/%s/NOTICES.txt" % PROJECT,
    }


class Failed(Exception):
    pass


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


def check_tree(root, version):
    found = files_of(root)
    check(found == expected_files(version),
          "files: missing %s, unexpected %s" % (sorted(expected_files(version) - found),
                                                sorted(found - expected_files(version))))
    for name in sorted(found):
        path = root / name
        with open(path, "rb") as f:
            if f.read(4) != b"\x7fELF":
                continue
        check(all(p.startswith("$ORIGIN") for p in run_paths(path)),
              "%s has a run path outside the tree: %s" % (name, run_paths(path)))
        if name.startswith("bin/"):
            check(run_paths(path) == ["$ORIGIN/../lib"], "%s: run path %s" % (name, run_paths(path)))
    for program in ("corvane-sim", "burnertool"):
        out = subprocess.run([str(root / "bin" / program), "--version"], capture_output=True, text=True, timeout=30,
                             env=dict(os.environ, QT_QPA_PLATFORM="offscreen"))
        check(out.returncode == 0 and out.stdout == "%s %s\n" % (program, version),
              "%s --version: %r (exit %d)" % (program, out.stdout + out.stderr, out.returncode))
    # The examples on a simulated interface: the native one, and the Java one through the tree's jars and lib/.
    sim = dict(os.environ, LUMETRA_USB_DRIVER="sim", LUMETRA_SIM_DEVICES="Lumetra2 USB Packaged")
    for command, answer in ((["flash-example", "--send", "i"], "[data ] Lumetra2 USB firmware"),
                            (["fwload-example", "list"], "Lumetra2 USB Packaged")):
        out = subprocess.run([str(root / "bin" / command[0])] + command[1:], capture_output=True, text=True,
                             timeout=120, env=sim)
        check(out.returncode == 0 and answer in out.stdout,
              "%s: %r (exit %d)" % (" ".join(command), out.stdout + out.stderr, out.returncode))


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
