"""The package installs offline with pip through its own build backend, extras declared, at the project's version."""

import os
import pathlib
import re
import subprocess
import sys

import pytest

import telectl

PACKAGE_ROOT = pathlib.Path(__file__).resolve().parents[1]


def project_version():
    """The version set once in the build (CTest hands it over; by hand it is read from the top-level CMakeLists)."""
    if os.environ.get("LUMETRA_PROJECT_VERSION"):
        return os.environ["LUMETRA_PROJECT_VERSION"]
    cmake = (PACKAGE_ROOT.parents[1] / "CMakeLists.txt").read_text()
    return re.search(r"project\(\s*\w+\s+VERSION\s+([0-9.]+)", cmake).group(1)


def test_versions_are_the_projects():
    pyproject = (PACKAGE_ROOT / "pyproject.toml").read_text()
    declared = re.search(r'^version\s*=\s*"([^"]+)"', pyproject, re.MULTILINE).group(1)
    assert (declared, telectl.__version__) == (project_version(), project_version())


def test_pip_installs_without_network(tmp_path):
    if subprocess.run([sys.executable, "-m", "pip", "--version"], capture_output=True).returncode != 0:
        pytest.skip("this Python has no pip")
    site = tmp_path / "site"
    done = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--no-index", "--no-cache-dir", "--target", str(site),
         str(PACKAGE_ROOT)],
        capture_output=True, text=True, timeout=300,
    )
    assert done.returncode == 0, done.stdout + done.stderr
    imported = subprocess.run(
        [sys.executable, "-c", "import telectl; print(telectl.__file__); print(telectl.__version__)"],
        cwd=tmp_path, env={"PYTHONPATH": str(site)}, capture_output=True, text=True, timeout=60,
    )
    assert imported.returncode == 0, imported.stderr
    where, version = imported.stdout.split()
    assert pathlib.Path(where).parent == site / "telectl" and version == project_version()
    metadata = (site / ("telectl-%s.dist-info" % project_version()) / "METADATA").read_text()
    requirements = [line for line in metadata.splitlines() if line.startswith("Requires-Dist:")]
    assert requirements == ['Requires-Dist: numpy; extra == "pictures"', 'Requires-Dist: Pillow; extra == "pictures"']
    assert "Requires-Python: >=3.9" in metadata
    # The description is the README, read by someone who has the wheel and not the repository.
    assert "telectl: Python client" in metadata
    for repository_only in ("./dev", "clients/python", "build/bin", "PYTHONPATH"):
        assert repository_only not in metadata, repository_only
    assert not list(PACKAGE_ROOT.glob("*.egg-info")) and not (PACKAGE_ROOT / "build").exists()
