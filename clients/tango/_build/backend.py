"""The client's stdlib-only build backend (clients/python/_build), pointed at this project's folder and package."""

import os
import types

_HERE = os.path.dirname(os.path.abspath(__file__))
_SOURCE = os.path.join(_HERE, os.pardir, os.pardir, "python", "_build", "backend.py")
# A module of its own (both backends are named "backend"), whose ROOT and PACKAGE this one then sets.
_backend = types.ModuleType("telectl_build_backend")
_backend.__file__ = _SOURCE
with open(_SOURCE, encoding="utf-8") as _file:
    exec(compile(_file.read(), _SOURCE, "exec"), _backend.__dict__)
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
