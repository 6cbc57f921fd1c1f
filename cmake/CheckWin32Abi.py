#!/usr/bin/env python3
"""Calling conventions of the 32-bit Windows objects, read from their symbols.

    CheckWin32Abi.py [--java FILE]... [--cdecl NAME]... [--nm TOOL] INPUT...

The objects are read before the linker's --kill-at strips the decoration, so they still show what a 32-bit
caller would meet: a __stdcall function is named _name@N (N = bytes of arguments it pops), a __cdecl one _name.
With --nm the inputs are object files or static libraries read through that nm; without it they are nm listings.

--java: every native method of the file's class must be defined as _Java_<class>_<method>@N with N the bytes
  of its Java arguments (JNIEnv* and the jclass or jobject 4 each, long and double 8, everything else 4), and
  every Java_ function defined must be declared native in a given file. JNI_OnLoad and JNI_OnUnload, where
  defined, must be @8.
--cdecl: the function must be defined undecorated (_NAME), as the host calls it.

Exits 1 with one line per fault.
"""

import argparse
import os
import re
import subprocess
import sys

# A defined external symbol in nm's default listing: "00000000 T _name".
SYMBOL_LINE = re.compile(r"^[0-9A-Fa-f]+\s+[A-TV-Z]\s+(\S+)$")
DECORATED = re.compile(r"^_([A-Za-z0-9_$]+?)(?:@(\d+))?$")


def jni_escape(name):
    """A Java name as JNI spells it in a short native name."""
    out = []
    for ch in name:
        if ch in "./":
            out.append("_")
        elif ch == "_":
            out.append("_1")
        elif ch == ";":
            out.append("_2")
        elif ch == "[":
            out.append("_3")
        elif ch.isascii() and ch.isalnum():
            out.append(ch)
        else:
            out.append("_0%04x" % ord(ch))
    return "".join(out)


def strip_comments(text):
    """Comments blanked (keeping line numbers), string and character literals emptied."""

    def blank(match):
        token = match.group(0)
        if token.startswith("/"):
            return re.sub(r"[^\n]", " ", token)
        return token[0] * 2 + re.sub(r"[^\n]", "", token[2:-1])

    pattern = r'"(?:\\.|[^"\\])*"|\'(?:\\.|[^\'\\])*\'|/\*.*?\*/|//[^\n]*'
    return re.sub(pattern, blank, text, flags=re.S)


def argument_bytes(params):
    """Bytes of the Java parameters on a 32-bit stack, after JNIEnv* and jclass/jobject."""
    while True:
        reduced = re.sub(r"<[^<>]*>", "", params)  # generic arguments hold commas of their own
        if reduced == params:
            break
        params = reduced
    params = re.sub(r"@[\w.]+", "", params)
    total = 8
    for param in filter(None, (p.strip() for p in params.split(","))):
        words = [w for w in param.split() if w != "final"]
        type_text = "".join(words[:-1])
        array = "[" in param or "..." in param
        total += 8 if type_text in ("long", "double") and not array else 4
    return total


def read_natives(path):
    """The file's top-level class name, {method: (argument bytes, file:line, declaration)}, parse faults."""
    with open(path, encoding="utf-8") as f:
        text = strip_comments(f.read())
    package = re.search(r"\bpackage\s+([\w.]+)\s*;", text)
    class_name = (package.group(1) + "." if package else "") + os.path.splitext(os.path.basename(path))[0]
    natives = {}
    errors = []
    declaration = re.compile(r"\bnative\b[^;{}()=]*?\b(\w+)\s*\(([^)]*)\)")
    for match in declaration.finditer(text):
        name = match.group(1)
        line = text.count("\n", 0, match.start()) + 1
        where = f"{path}:{line}"
        if name in natives:
            errors.append(f"{class_name}.{name} ({where}): overloaded natives need long JNI names, not checked here")
            continue
        natives[name] = (argument_bytes(match.group(2)), where, " ".join(match.group(0).split()))
    return class_name, natives, errors


def read_symbols(inputs, nm):
    names = []
    for path in inputs:
        if nm:
            result = subprocess.run([nm, "-g", "--defined-only", path], capture_output=True, text=True)
            if result.returncode != 0:
                sys.exit(f"{nm} failed on {path}: {result.stderr.strip()}")
            listing = result.stdout
        else:
            with open(path, encoding="utf-8") as f:
                listing = f.read()
        for line in listing.splitlines():
            match = SYMBOL_LINE.match(line.strip())
            if match:
                names.append(match.group(1))
    return names


def check_jni(java_files, symbols):
    errors = []
    declared = {}  # JNI name -> (method, argument bytes, where, declaration)
    for path in java_files:
        class_name, natives, parse_errors = read_natives(path)
        errors += parse_errors
        if not natives:
            errors.append(f"{path}: no native method found")
        for method, info in natives.items():
            declared[f"Java_{jni_escape(class_name)}_{jni_escape(method)}"] = (method,) + info
    defined = {}  # JNI name -> [decoration N or None]
    for symbol in symbols:
        match = DECORATED.match(symbol)
        if not match:
            continue
        base, size = match.group(1), match.group(2)
        if base.startswith("Java_") or base in ("JNI_OnLoad", "JNI_OnUnload"):
            defined.setdefault(base, []).append(None if size is None else int(size))
    checked = []
    for base in ("JNI_OnLoad", "JNI_OnUnload"):
        for size in defined.pop(base, []):
            if size == 8:
                checked.append(f"{base}@8")
            else:
                shown = base if size is None else f"{base}@{size}"
                errors.append(f"_{shown}: {base} must be __stdcall with (JavaVM*, void*), _{base}@8")
    for name, (_, expected, where, text) in sorted(declared.items()):
        sizes = defined.pop(name, [])
        if not sizes:
            errors.append(f"{name}: declared in {where} ({text}) but not defined in the objects")
        for size in sizes:
            if size is None:
                errors.append(f"_{name}: not __stdcall (no @N); {where} needs @{expected}")
            elif size != expected:
                errors.append(f"_{name}@{size}: takes {size} argument bytes, {where} ({text}) needs {expected}")
    for name, sizes in sorted(defined.items()):
        for size in sizes:
            shown = name if size is None else f"{name}@{size}"
            errors.append(f"_{shown}: defined in the objects but declared native in none of {', '.join(java_files)}")
    checked += [f"{method}@{size}" for method, size, _, _ in sorted(declared.values())]
    return errors, f"JNI __stdcall argument bytes match the Java declarations: {', '.join(checked)}"


def check_cdecl(names, symbols):
    errors = []
    for name in names:
        forms = [s for s in symbols if s == f"_{name}" or s.startswith(f"_{name}@")]
        if not forms:
            errors.append(f"{name}: not defined in the objects")
        for form in forms:
            if form != f"_{name}":
                errors.append(f"{form}: {name} must be __cdecl (HOST_CALL), defined as _{name} without @N")
    return errors, f"__cdecl, undecorated: {', '.join(names)}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--java", action="append", default=[], help="a NativeFunctions.java of these objects")
    parser.add_argument("--cdecl", action="append", default=[], help="a function the objects define as __cdecl")
    parser.add_argument("--nm", help="nm of the i686 toolchain; without it the inputs are nm listings")
    parser.add_argument("inputs", nargs="+")
    args = parser.parse_args()
    if not args.java and not args.cdecl:
        parser.error("nothing to check: give --java or --cdecl")
    symbols = read_symbols(args.inputs, args.nm)
    errors = []
    passed = []
    for run, wanted in ((check_jni, args.java), (check_cdecl, args.cdecl)):
        if wanted:
            found, summary = run(wanted, symbols)
            errors += found
            passed.append(summary)
    if errors:
        print("32-bit calling conventions: FAILED", file=sys.stderr)
        for error in errors:
            print("  " + error, file=sys.stderr)
        return 1
    for summary in passed:
        print(summary)
    return 0


if __name__ == "__main__":
    sys.exit(main())
