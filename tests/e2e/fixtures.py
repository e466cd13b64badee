"""The catalogues the end-to-end cases search, built once per run.

"basic" is written here star by star, so that exact outputs can be
checked by hand; "synth" comes from the project's builder.  Modules
named fixtures_*.py may add catalogues with a function build(tmp, tavmake)
that returns a dict of name -> directory.
"""
import glob
import importlib
import os
import subprocess

from catalog import Region, write

PLATES = (("+017", "1989.500"), ("+056", "1991.250"), ("A123", "--------"), ("B7", "2000.000"))


def basic(root):
    r1 = Region(1, 5, 15, 0, 7.5, mag_off=6.0, plates=PLATES)
    r1.star(10.0, 5.0, mag=12.0, band=1, pe=3, me=5)
    r1.star(10.0, 5.1, mag=14.5, band=10, cls=3, mu=1, plate=1, pe=12, me=20)
    r1.star(10.05, 5.0, mag=9.25, band=11, plate=2, pe=1, me=1)
    r1.star(10.0, 4.95, mag=13.0, plate=3, pe=7, me=9)
    r1.star(10.1, 5.1, mag=26.0, band=12, plate=2)
    r1.star(14.0, 1.0, mag=11.0)
    r2 = Region(2, 15, 30, 0, 7.5, plates=PLATES)
    r2.star(15.05, 5.0, mag=10.5, band=2, pe=2, me=3)
    # A region across right ascension 0: stored from 355 to 365 degrees.
    r593 = Region(593, 355, 365, 0, 7.5, plates=PLATES)
    r593.star(359.99, 3.0, mag=12.5)
    r593.star(360.01, 3.0, mag=12.6)
    r593.star(360.5, 3.0, mag=12.7, mu=1)
    r4663 = Region(4663, 0, 360, -7.5, 0, plates=PLATES)
    r4663.star(100.0, -3.0, mag=8.0)
    cap = Region(4615, 0, 360, 82.5, 90, ra_scale=10000.0, plates=PLATES)
    cap.star(10.0, 89.9, mag=15.0)
    cap.star(190.0, 89.95, mag=15.5)
    cap.star(45.0, 85.0, mag=7.5)
    south = Region(9490, 0, 360, -90, -82.5, ra_scale=10000.0, plates=PLATES)
    south.star(200.0, -89.95, mag=16.0)
    return write(root, [r1, r2, r593, r4663, cap, south])


def build_all(tmp, tavmake):
    cats = {"basic": basic(os.path.join(tmp, "basic"))}
    cats["empty"] = os.path.join(tmp, "empty")
    os.makedirs(cats["empty"])
    if tavmake:
        d = os.path.join(tmp, "synth")
        subprocess.run([tavmake, "synth", d, "--stars", "300000", "--seed", "7",
                        "--truth", os.path.join(tmp, "synth.truth")],
                       check=True, capture_output=True)
        cats["synth"] = d
        cats["synth.truth"] = os.path.join(tmp, "synth.truth")
    here = os.path.dirname(os.path.abspath(__file__))
    for path in sorted(glob.glob(os.path.join(here, "fixtures_*.py"))):
        mod = importlib.import_module(os.path.basename(path)[:-3])
        cats.update(mod.build(tmp, tavmake))
    return cats
