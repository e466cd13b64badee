"""The extension tav._tav for pip: bindings.cpp and the library's sources
from the source tree this directory belongs to, compiled with the
project's floating-point flags."""

import os
from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

# setuptools takes source paths relative to this directory only.
here = Path(__file__).resolve().parent
os.chdir(here)
root = Path("..")
# The library's sources, as CMake's libtav takes them: the layers below the
# command line.
lib = sorted(str(p) for layer in ("common", "coords", "catalog", "api")
             for p in (root / "src" / layer).glob("*.cpp")
             if p.name != "main.cpp" and not p.name.endswith("_test.cpp"))

setup(
    ext_modules=[Pybind11Extension(
        "tav._tav", ["src/bindings.cpp", *lib],
        include_dirs=[str(root / "include")], cxx_std=17,
        define_macros=[("TAV_HAVE_CROSSMATCH", "1")] if (root / "src" / "api" / "match.cpp").exists() else [],
        extra_compile_args=["-ffp-contract=off"])],
    cmdclass={"build_ext": build_ext},
)
