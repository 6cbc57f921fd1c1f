"""The client's stdlib-only build backend (clients/python/_build), pointed at this project's folder and package."""

import importlib.util
import os

_HERE = os.path.dirname(os.path.abspath(__file__))
_spec = importlib.util.spec_from_file_location(
    "telectl_build_backend", os.path.join(_HERE, os.pardir, os.pardir, "python", "_build", "backend.py"))
_backend = importlib.util.module_from_spec(_spec)
_spec.loader.exec_module(_backend)
_backend.ROOT = os.path.dirname(_HERE)
_backend.PACKAGE = "telectl_tango"

get_requires_for_build_wheel = _backend.get_requires_for_build_wheel
get_requires_for_build_sdist = _backend.get_requires_for_build_sdist
get_requires_for_build_editable = _backend.get_requires_for_build_editable
prepare_metadata_for_build_wheel = _backend.prepare_metadata_for_build_wheel
prepare_metadata_for_build_editable = _backend.prepare_metadata_for_build_editable
build_wheel = _backend.build_wheel
build_editable = _backend.build_editable
build_sdist = _backend.build_sdist
