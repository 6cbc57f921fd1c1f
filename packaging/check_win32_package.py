#!/usr/bin/env python3
"""Checks the Windows package: the zip (or a folder installed from the win32 build with cmake --install) holds exactly
the files that ship, and in guides/ the guide of every subject as CR LF text whose links lead inside the folder; every
DLL and program in it is a 32-bit x86 PE file whose version resource carries the project's version, product name,
description and copyright; burnertool.exe carries its application manifest; the notices hold each licence whole; the
jars are Java 8 class files.

    check_win32_package.py --zip lumetra-V-win32.zip --version V
    check_win32_package.py --install-from BUILD_DIR --work DIR --version V --without-jars [--emulator wine]
"""

import argparse
import io
import pathlib
import shutil
import struct
import subprocess
import sys
import zipfile

import package_texts

PROJECT = "lumetra"
BINARIES = ["telectl.dll", "loaderlib.dll", "trimlib.dll", "burnertool.exe", "corvane-sim.exe", "flash-example.exe"]
JARS = ["eqtrim.jar", "fwload.jar"]
DOCS = ["INSTALL.txt", "NOTICES.txt", "LICENSE.txt", "CHANGES.txt"]

RT_VERSION = 16
RT_MANIFEST = 24
IMAGE_FILE_MACHINE_I386 = 0x14C
IMAGE_FILE_DLL = 0x2000


Failed = package_texts.Failed


def check(condition, message):
    if not condition:
        raise Failed(message)


class PeFile:
    """The few parts of a PE image this check reads: machine, kind, and the resources by type."""

    def __init__(self, data):
        check(data[:2] == b"MZ", "not a PE file (no MZ header)")
        pe = struct.unpack_from("<I", data, 0x3C)[0]
        check(data[pe:pe + 4] == b"PE\0\0", "not a PE file (no PE signature)")
        self.machine, sections, _, _, _, optional_size, self.characteristics = struct.unpack_from(
            "<HHIIIHH", data, pe + 4)
        optional = pe + 24
        self.magic = struct.unpack_from("<H", data, optional)[0]
        directories = optional + (96 if self.magic == 0x10B else 112)
        resource_rva, resource_size = struct.unpack_from("<II", data, directories + 2 * 8)
        self.sections = []
        for i in range(sections):
            _, vsize, rva, raw_size, raw = struct.unpack_from("<8sIIII", data, optional + optional_size + 40 * i)
            self.sections.append((rva, max(vsize, raw_size), raw))
        self.data = data
        self.resources = {}
        if resource_rva and resource_size:
            self._walk(self._offset(resource_rva), self._offset(resource_rva), [])

    def _offset(self, rva):
        for start, size, raw in self.sections:
            if start <= rva < start + size:
                return rva - start + raw
        raise Failed("address 0x%x is in no section" % rva)

    def _walk(self, base, directory, path):
        named, ids = struct.unpack_from("<HH", self.data, directory + 12)
        for i in range(named + ids):
            name, target = struct.unpack_from("<II", self.data, directory + 16 + 8 * i)
            key = path + [name]
            if target & 0x80000000:
                self._walk(base, base + (target & 0x7FFFFFFF), key)
            else:
                rva, size = struct.unpack_from("<II", self.data, base + target)
                start = self._offset(rva)
                self.resources.setdefault(key[0], []).append(self.data[start:start + size])


def _align(n):
    return (n + 3) & ~3


def version_block(data, pos=0):
    """One block of a VS_VERSIONINFO tree: (key, value, children)."""
    length, value_length, kind = struct.unpack_from("<HHH", data, pos)
    end = pos + length
    p = key_end = pos + 6
    while data[key_end:key_end + 2] != b"\0\0":
        key_end += 2
    key = data[p:key_end].decode("utf-16-le")
    p = _align(key_end + 2)
    if kind == 1:
        value = data[p:p + 2 * value_length].decode("utf-16-le").rstrip("\0")
        p += 2 * value_length
    else:
        value = data[p:p + value_length]
        p += value_length
    children = []
    p = _align(p)
    while p < end:
        child = version_block(data, p)
        children.append(child[:3])
        p = _align(child[3])
    return key, value, children, end


def version_info(pe):
    """The fixed file and product versions and the strings of a PE's version resource."""
    blocks = pe.resources.get(RT_VERSION, [])
    check(len(blocks) == 1, "%d version resources" % len(blocks))
    key, fixed, children, _ = version_block(blocks[0])
    check(key == "VS_VERSION_INFO" and len(fixed) == 52, "malformed version resource")
    signature, _, file_ms, file_ls, product_ms, product_ls = struct.unpack_from("<6I", fixed)
    check(signature == 0xFEEF04BD, "malformed VS_FIXEDFILEINFO")
    strings = {}
    for child_key, _, tables in children:
        if child_key == "StringFileInfo":
            for _, _, values in tables:
                strings.update({k: v for k, v, _ in values})
    split = lambda ms, ls: (ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF)
    return split(file_ms, file_ls), split(product_ms, product_ls), strings


def check_binary(name, data, version):
    pe = PeFile(data)
    check(pe.machine == IMAGE_FILE_MACHINE_I386 and pe.magic == 0x10B,
          "not 32-bit x86 (machine 0x%x, optional header 0x%x)" % (pe.machine, pe.magic))
    check(bool(pe.characteristics & IMAGE_FILE_DLL) == name.endswith(".dll"), "DLL flag does not match the name")
    file_version, product_version, strings = version_info(pe)
    numbers = tuple(int(n) for n in version.split(".")) + (0,)
    check(file_version == numbers and product_version == numbers,
          "version resource %s / %s, the project's is %s" % (file_version, product_version, version))
    for key in ("FileVersion", "ProductVersion"):
        check(strings.get(key) == version, "%s is %r, the project's version is %s" % (key, strings.get(key), version))
    check(strings.get("OriginalFilename", "").lower() == name.lower(), "OriginalFilename %r" % strings.get(
        "OriginalFilename"))
    for key in ("ProductName", "FileDescription", "LegalCopyright"):
        check(strings.get(key), "no %s" % key)
    check(strings["LegalCopyright"].startswith("Copyright"), "LegalCopyright %r" % strings["LegalCopyright"])
    if name == "burnertool.exe":  # its application manifest: themed controls, DPI awareness, no elevation
        manifests = b"".join(pe.resources.get(RT_MANIFEST, []))
        check(b"Microsoft.Windows.Common-Controls" in manifests and b"6.0.0.0" in manifests,
              "no manifest asking for Common Controls 6")
        check(b"dpiAware" in manifests, "no DPI awareness in the manifest")
        check(b'level="asInvoker"' in manifests, "the manifest does not run it asInvoker")


def check_files(files, version, with_jars):
    """files: name -> bytes of everything in the package folder."""
    expected = set(BINARIES + DOCS + (JARS if with_jars else []))
    outside_guides = {name for name in files if not name.startswith("guides/")}
    check(outside_guides == expected, "files: missing %s, unexpected %s" % (sorted(expected - outside_guides),
                                                                            sorted(outside_guides - expected)))
    guides = {name[len("guides/"):]: data for name, data in files.items() if name.startswith("guides/")}
    check(all("/" not in name and name.endswith(".txt") for name in guides), "guides/ holds %s" % sorted(guides))
    package_texts.check_guides({name: data.decode("utf-8") for name, data in guides.items()}, ".txt", outside_guides)
    package_texts.check_notices(files["NOTICES.txt"].decode("utf-8"), files["LICENSE.txt"].decode("utf-8"))
    for name in BINARIES:
        try:
            check_binary(name, files[name], version)
        except (Failed, struct.error, UnicodeDecodeError) as failure:
            raise Failed("%s: %s" % (name, failure))
    for name in JARS if with_jars else []:
        with zipfile.ZipFile(io.BytesIO(files[name])) as jar:
            check(any(n.endswith("/NativeFunctions.class") for n in jar.namelist()), "%s holds no NativeFunctions" % name)
            versions = {int.from_bytes(jar.read(n)[6:8], "big") for n in jar.namelist() if n.endswith(".class")}
            check(versions == {52}, "%s: class file versions %s, not Java 8's 52" % (name, versions))
    for name in DOCS + ["guides/" + g for g in guides]:
        check(b"\r\n" in files[name] and b"\n" not in files[name].replace(b"\r\n", b""),
              "%s has other line ends than CR LF" % name)
    check(version.encode() in files["INSTALL.txt"], "INSTALL.txt does not name the version")


def main():
    parser = argparse.ArgumentParser()
    source = parser.add_mutually_exclusive_group(required=True)
    source.add_argument("--zip", type=pathlib.Path)
    source.add_argument("--install-from", type=pathlib.Path, help="the win32 build tree, installed with cmake --install")
    parser.add_argument("--work", type=pathlib.Path, help="with --install-from: a directory of the check's own")
    parser.add_argument("--version", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--without-jars", action="store_true", help="the jars come from the native build")
    parser.add_argument("--emulator", help="runs corvane-sim.exe --version with it (wine)")
    args = parser.parse_args()

    top = "%s-%s-win32" % (PROJECT, args.version)
    files = {}
    if args.zip:
        with zipfile.ZipFile(args.zip) as archive:
            for info in archive.infolist():
                if info.is_dir():
                    continue
                inner = info.filename[len(top) + 1:]
                if not info.filename.startswith(top + "/") or inner.count("/") > (1 if inner.startswith("guides/")
                                                                                    else 0):
                    print("%s: %s is not in the folder %s/ or its guides/" % (args.zip, info.filename, top),
                          file=sys.stderr)
                    return 1
                files[info.filename[len(top) + 1:]] = archive.read(info)
    else:
        work = args.work.resolve()
        shutil.rmtree(work, ignore_errors=True)
        done = subprocess.run([args.cmake, "--install", str(args.install_from), "--prefix", str(work / top)],
                              capture_output=True, text=True)
        if done.returncode != 0:
            print(done.stdout + done.stderr, file=sys.stderr)
            return 1
        for path in (work / top).rglob("*"):
            if path.is_file():
                files[path.relative_to(work / top).as_posix()] = path.read_bytes()
    try:
        check_files(files, args.version, not args.without_jars)
        if args.emulator:
            out = subprocess.run([args.emulator, str(work / top / "corvane-sim.exe"), "--version"],
                                 capture_output=True, text=True, timeout=120)
            check(out.stdout.replace("\r\n", "\n") == "corvane-sim %s\n" % args.version,
                  "corvane-sim.exe --version: %r" % (out.stdout + out.stderr))
    except Failed as failure:
        print("package check: %s" % failure, file=sys.stderr)
        return 1
    print("package check: %s holds the %d files that ship, each PE 32-bit x86 at version %s" % (
        args.zip or args.install_from, len(files), args.version))
    return 0


if __name__ == "__main__":
    sys.exit(main())
