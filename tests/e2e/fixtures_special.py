"""Catalogues with files of the wrong kind in them (FIFOs, a directory, a
huge sparse index), one with stars brighter than magnitude 0, and one
with a star whose sexagesimal seconds round up to 60.

The damaged ones hold the two regions of fixtures_damaged around 10 +5:
region 1 (the one replaced) and region 2 with one star at +5.02.
"""
import os

from catalog import Region, region_path, write
from fixtures_damaged import PLATES, damaged_one, good_two, two_regions


def special_files(tmp):
    cats = {}
    root = os.path.join(tmp, "sp.fifo-region")
    one = damaged_one()
    one.missing = True
    write(root, [one, good_two()])
    os.mkfifo(region_path(root, 1))
    cats["sp.fifo-region"] = root
    for table in ("bin", "ind"):
        root = two_regions(os.path.join(tmp, "sp.fifo-" + table))
        os.remove(os.path.join(root, "regions." + table))
        os.mkfifo(os.path.join(root, "regions." + table))
        cats["sp.fifo-" + table] = root
    root = two_regions(os.path.join(tmp, "sp.dir-ind"))
    os.remove(os.path.join(root, "regions.ind"))
    os.mkdir(os.path.join(root, "regions.ind"))
    cats["sp.dir-ind"] = root
    # Three good entries, then zeros up to 4 GiB + 12 bytes, as a hole: a
    # byte count cut to 32 bits reads the first 12 bytes only.
    root = two_regions(os.path.join(tmp, "sp.huge-ind"))
    with open(os.path.join(root, "regions.ind"), "r+b") as f:
        f.truncate((4 << 30) + 12)
    cats["sp.huge-ind"] = root
    return cats


def bright(tmp):
    # A magnitude offset of -2 lets the packed field hold -1.16.
    r = Region(1, 5, 15, 0, 7.5, mag_off=-2.0, plates=PLATES)
    r.star(10.0, 5.0, mag=-1.16)
    r.star(10.0, 5.01, mag=0.0)
    r.star(10.0, 5.02, mag=12.0)
    return {"bright": write(os.path.join(tmp, "bright"), [r])}


def sixty(tmp):
    # Scales of 100000 per degree place the star on 14.99999 +4.99999
    # exactly: 00 59 59.9976 in hours, +04 59 59.964 in degrees.
    r = Region(1, 5, 15, 0, 7.5, ra_scale=100000.0, dec_scale=100000.0, plates=PLATES)
    r.star(14.99999, 4.99999)
    return {"sixty": write(os.path.join(tmp, "sixty"), [r])}


def build(tmp, tavmake):
    cats = special_files(tmp)
    cats.update(bright(tmp))
    cats.update(sixty(tmp))
    return cats
