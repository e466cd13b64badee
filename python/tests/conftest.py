"""Shared fixtures: a synthetic catalogue built by tavmake (once, by the
ctest fixture python.catalogue, which runs this file as a script) and the
tav program to compare with."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

STARS = 1_000_000
SEED = 1


def sky_path():
    return Path(os.environ.get("TAV_TEST_SKY", "test-sky")).resolve()


def build_sky():
    sky = sky_path()
    if (sky / "regions.bin").exists():
        return sky
    tmp = sky.with_name(sky.name + ".part")
    shutil.rmtree(tmp, ignore_errors=True)
    subprocess.run([os.environ.get("TAVMAKE_PROG", "tavmake"), "synth", str(tmp),
                    "--stars", str(STARS), "--seed", str(SEED), "--quiet"], check=True)
    os.replace(tmp, sky)
    return sky


if __name__ == "__main__":
    print(build_sky())
    sys.exit(0)

import pytest  # noqa: E402


@pytest.fixture(scope="session")
def sky():
    return build_sky()


@pytest.fixture(scope="session")
def cat(sky):
    import tav
    return tav.Catalogue(sky)


@pytest.fixture(scope="session")
def run_tav(sky):
    """tav's stdout for an argument vector, on the test catalogue."""
    prog = os.environ.get("TAV_PROG", "tav")
    env = dict(os.environ, TAVDAT=str(sky), TAVBIN=str(sky))

    def run(args):
        p = subprocess.run([prog, *args], env=env, capture_output=True, text=True)
        assert p.returncode == 0, (args, p.stderr)
        return p.stdout
    return run

