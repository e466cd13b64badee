"""The extension tav._tav for pip: bindings.cpp and the library's sources
from the source tree this directory belongs to, compiled with the
project's floating-point flags."""

from pathlib import Path

from pybind11.setup_helpers import Pybind11Extension, build_ext
from setuptools import setup

here = Path(__file__).resolve().parent
root = here.parent
# The library's sources: the core and the library layer, without the
# programs' main files.
lib = sorted(str(p) for p in (root / "src").rglob("*.cpp") if p.name != "main.cpp")

setup(
    ext_modules=[Pybind11Extension(
        "tav._tav", [str(here / "src" / "bindings.cpp"), *lib],
        include_dirs=[str(root / "include")], cxx_std=17,
        extra_compile_args=["-ffp-contract=off"])],
    cmdclass={"build_ext": build_ext},
)
