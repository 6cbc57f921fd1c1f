"""A minimal PEP 517 build backend using the standard library only.

It builds a pure-Python wheel of the ``telectl`` package (or of the device server's, see clients/tango) (and an sdist), reading the few metadata fields it needs
from pyproject.toml, so that installing needs no network and no build tool beyond pip itself.
"""

import base64
import hashlib
import io
import os
import tarfile
import zipfile

try:
    import tomllib
except ImportError:  # Python < 3.11: the file is simple enough for a tiny reader
    tomllib = None

# The project's folder and its one package; the device server's backend (clients/tango) sets both to its own.
ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
PACKAGE = "telectl"


def _read_project():
    path = os.path.join(ROOT, "pyproject.toml")
    if tomllib is not None:
        with open(path, "rb") as f:
            return tomllib.load(f)
    return _mini_toml(path)


def _mini_toml(path):
    """Reads the tables and the string / string-list values that this project's pyproject.toml uses."""
    import ast

    root = {}
    table = root
    with open(path, encoding="utf-8") as f:
        for raw in f:
            line = raw.strip()
            if not line or line.startswith("#"):
                continue
            if line.startswith("[") and line.endswith("]"):
                table = root
                for part in line.strip("[]").split("."):
                    table = table.setdefault(part, {})
                continue
            key, _, value = line.partition("=")
            table[key.strip().strip('"')] = ast.literal_eval(value.strip())
    return root


def _metadata():
    project = _read_project()["project"]
    lines = [
        "Metadata-Version: 2.1",
        "Name: " + project["name"],
        "Version: " + project["version"],
        "Summary: " + project["description"],
        "Requires-Python: " + project["requires-python"],
    ]
    for extra, requirements in project.get("optional-dependencies", {}).items():
        lines.append("Provides-Extra: " + extra)
        for requirement in requirements:
            lines.append('Requires-Dist: %s; extra == "%s"' % (requirement, extra))
    readme = os.path.join(ROOT, project.get("readme", "README.md"))
    text = "\n".join(lines) + "\n"
    if os.path.exists(readme):
        with open(readme, encoding="utf-8") as f:
            text += "Description-Content-Type: text/markdown\n\n" + f.read()
    return project, text


def _dist_info(project):
    return "%s-%s.dist-info" % (project["name"], project["version"])


def _wheel_name(project):
    return "%s-%s-py3-none-any.whl" % (project["name"], project["version"])


def _package_files():
    base = os.path.join(ROOT, PACKAGE)
    for directory, dirs, files in os.walk(base):
        dirs[:] = [d for d in dirs if d != "__pycache__"]
        for name in sorted(files):
            if name.endswith(".py"):
                full = os.path.join(directory, name)
                yield full, os.path.relpath(full, ROOT).replace(os.sep, "/")


def _record_line(arcname, data):
    digest = base64.urlsafe_b64encode(hashlib.sha256(data).digest()).rstrip(b"=").decode()
    return "%s,sha256=%s,%d" % (arcname, digest, len(data))


def _write_wheel(directory, files):
    project, metadata = _metadata()
    info = _dist_info(project)
    entries = list(files)
    entries.append((info + "/METADATA", metadata.encode()))
    entries.append((info + "/WHEEL", b"Wheel-Version: 1.0\nGenerator: telectl-backend\nRoot-Is-Purelib: true\n"
                    b"Tag: py3-none-any\n"))
    scripts = project.get("scripts", {})
    if scripts:
        text = "[console_scripts]\n" + "".join("%s = %s\n" % item for item in scripts.items())
        entries.append((info + "/entry_points.txt", text.encode()))
    record = [_record_line(name, data) for name, data in entries] + [info + "/RECORD,,"]
    entries.append((info + "/RECORD", ("\n".join(record) + "\n").encode()))
    name = _wheel_name(project)
    with zipfile.ZipFile(os.path.join(directory, name), "w", zipfile.ZIP_DEFLATED) as wheel:
        for arcname, data in entries:
            wheel.writestr(arcname, data)
    return name


def get_requires_for_build_wheel(config_settings=None):
    return []


def get_requires_for_build_sdist(config_settings=None):
    return []


def get_requires_for_build_editable(config_settings=None):
    return []


def prepare_metadata_for_build_wheel(metadata_directory, config_settings=None):
    project, metadata = _metadata()
    info = os.path.join(metadata_directory, _dist_info(project))
    os.makedirs(info, exist_ok=True)
    with open(os.path.join(info, "METADATA"), "w", encoding="utf-8") as f:
        f.write(metadata)
    return _dist_info(project)


prepare_metadata_for_build_editable = prepare_metadata_for_build_wheel


def build_wheel(wheel_directory, config_settings=None, metadata_directory=None):
    files = []
    for full, arcname in _package_files():
        with open(full, "rb") as f:
            files.append((arcname, f.read()))
    return _write_wheel(wheel_directory, files)


def build_editable(wheel_directory, config_settings=None, metadata_directory=None):
    # A path file that puts the source tree on sys.path.
    return _write_wheel(wheel_directory, [(PACKAGE + "_editable.pth", (ROOT + "\n").encode())])


def build_sdist(sdist_directory, config_settings=None):
    project = _read_project()["project"]
    base = "%s-%s" % (project["name"], project["version"])
    name = base + ".tar.gz"
    with tarfile.open(os.path.join(sdist_directory, name), "w:gz") as archive:
        for relative in ["pyproject.toml", "README.md", "_build/backend.py"]:
            full = os.path.join(ROOT, relative)
            if os.path.exists(full):
                archive.add(full, arcname=base + "/" + relative)
        for full, arcname in _package_files():
            archive.add(full, arcname=base + "/" + arcname)
        _, metadata = _metadata()
        data = metadata.encode()
        entry = tarfile.TarInfo(base + "/PKG-INFO")
        entry.size = len(data)
        archive.addfile(entry, io.BytesIO(data))
    return name
