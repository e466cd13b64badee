"""Writes small catalogue directories for the end-to-end tests.

Each region is given by its table bounds, its header numbers and its
stars as packed integers, so that a test can place a star on an exact
packed value (or damage a file) without going through the builder.
"""
import os
import struct

BAND_FIRST = [1, 594, 1178, 1729, 2259, 2781, 3246, 3652, 4014, 4294, 4492, 4615,
              4663, 5260, 5838, 6412, 6989, 7523, 8022, 8464, 8840, 9134, 9346, 9490]
BAND_DIR = ["N0000", "N0730", "N1500", "N2230", "N3000", "N3730", "N4500", "N5230",
            "N6000", "N6730", "N7500", "N8230", "S0000", "S0730", "S1500", "S2230",
            "S3000", "S3730", "S4500", "S5230", "S6000", "S6730", "S7500", "S8230"]
BAND_TAB = [0, 1, 6, 8, 10, 11, 12, 13, 14, 18, 4, 3, 16]


def band_dir(region):
    name = "-----"
    for first, d in zip(BAND_FIRST, BAND_DIR):
        if first <= region:
            name = d
    return name


def region_path(root, region):
    return os.path.join(root, band_dir(region), "%04d.TAV" % region)


def pack(num, pra, pdec, pe=0, me=0, pm=0, band=0, mu=0, cls=0, plate=0):
    v = 0
    for width, value in ((1, 0), (14, num), (22, pra), (19, pdec), (9, pe), (7, me),
                         (11, pm), (4, band), (1, mu), (1, 0), (3, cls), (4, plate)):
        assert 0 <= value < (1 << width), (width, value)
        v = (v << width) | value
    return v.to_bytes(12, "big")


def header(region, ra_off, dec_off, mag_off=0.0, ra_scale=36000.0, dec_scale=36000.0,
           pose_scale=10.0, mag_scale=100.0, plates=(("+017", "1989.500"),)):
    nums = [1, region, 0, repr(ra_off), 0, repr(dec_off), 0, repr(mag_off),
            repr(ra_scale), repr(dec_scale), repr(pose_scale), repr(mag_scale), len(plates)]
    text = "".join("%s " % n for n in nums)
    text += "".join("%-4s " % p for p, _ in plates)
    text += "".join("%-8s " % e for _, e in plates)
    return ("%4d" % (len(text) + 4)).encode() + text.encode()


class Region:
    def __init__(self, rnum, ra_min, ra_max, dec_min, dec_max, **hdr):
        """Bounds in degrees (declination -90..90); header keywords as header()."""
        self.rnum = rnum
        self.bounds = (int(round(ra_min * 3600000)), int(round(ra_max * 3600000)),
                       int(round((dec_min + 90) * 3600000)), int(round((dec_max + 90) * 3600000)))
        hdr.setdefault("ra_off", float(ra_min))
        hdr.setdefault("dec_off", float(dec_min))
        self.hdr = hdr
        self.records = []
        self.raw = None      # replaces the whole file when set
        self.missing = False  # no file at all

    def star(self, ra, dec, mag=12.0, num=None, **kw):
        """A star at a position in degrees, placed on the nearest packed value."""
        h = self.hdr
        pra = int(round((ra - h["ra_off"]) * h.get("ra_scale", 36000.0)))
        pdec = int(round((dec - h["dec_off"]) * h.get("dec_scale", 36000.0)))
        pm = int(round((mag - h.get("mag_off", 0.0)) * h.get("mag_scale", 100.0)))
        if num is None:
            num = len(self.records) + 1
        self.records.append(pack(num, pra, pdec, pm=pm, **kw))
        return self

    def content(self):
        if self.raw is not None:
            return self.raw
        return header(self.rnum, **self.hdr) + b"".join(self.records)


def write(root, regions, index=None, host_order=False):
    """Writes regions.bin, regions.ind and the region files into root."""
    os.makedirs(root, exist_ok=True)
    order = "<" if host_order else ">"
    regions = sorted(regions, key=lambda r: r.bounds[2])
    with open(os.path.join(root, "regions.bin"), "wb") as f:
        for r in regions:
            ra_min, ra_max, dec_min, dec_max = r.bounds
            f.write(struct.pack(order + "6i", r.rnum, 0, ra_min, ra_max, dec_min, dec_max))
    if index is None:
        index = [regions[i].bounds[2] for i in range(0, len(regions), 100)]
        # The reader needs three entries; these also fail the Windows
        # build's order test when read in the wrong byte order.
        if len(index) < 3:
            index = [0, 1, 256]
    with open(os.path.join(root, "regions.ind"), "wb") as f:
        f.write(struct.pack(order + "%di" % len(index), *index))
    for r in regions:
        if r.missing:
            continue
        path = region_path(root, r.rnum)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "wb") as f:
            f.write(r.content())
    return root
