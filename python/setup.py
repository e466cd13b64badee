"""The extension tav._tav for pip: bindings.cpp and the library's sources
from the source tree this directory belongs to, compiled with the
project's floating-point flags."""

import os
import re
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

# The one version of the project, project(tav VERSION ...) in the top
# CMakeLists.txt: the package's version, and tav/version.h written from
# CMake's own template, as the CMake build writes it.
top = (root / "CMakeLists.txt").read_text()
version = re.search(r"project\(tav\s+VERSION\s+(\d+)\.(\d+)\.(\d+)", top)
major, minor, patch = version.groups()
generated = Path("build") / "generated"
header = (root / "cmake" / "version.h.in").read_text()
for key, value in (("PROJECT_VERSION_MAJOR", major), ("PROJECT_VERSION_MINOR", minor),
                   ("PROJECT_VERSION_PATCH", patch), ("PROJECT_VERSION", f"{major}.{minor}.{patch}")):
    header = header.replace(f"@{key}@", value)
(generated / "tav").mkdir(parents=True, exist_ok=True)
(generated / "tav" / "version.h").write_text(header)

setup(
    version=f"{major}.{minor}.{patch}",
    ext_modules=[Pybind11Extension(
        "tav._tav", ["src/bindings.cpp", *lib],
        include_dirs=[str(root / "include"), str(generated)], cxx_std=17,
        define_macros=[("TAV_HAVE_CROSSMATCH", "1")] if (root / "src" / "api" / "match.cpp").exists() else [],
        extra_compile_args=["-ffp-contract=off"])],
    cmdclass={"build_ext": build_ext},
)
