"""Ground truth: seeded random cone and annulus searches on a synthetic
catalogue, each result checked against a brute-force selection by
geometry alone: the program's distance rule on every star's position as
decoded from the region files (magnitudes from the builder's --truth
list).  No window or region table of the program's takes part, so a
window that misses stars fails here.

Many positions go through one process (a query file) per option set, so
that the whole check stays quick in every build.
"""
import bisect
import math
import os
import random
import struct

R2D = 57.29577951308232


def f32(x):
    return struct.unpack("f", struct.pack("f", x))[0]


def dispos(ra0, dec0, ra, dec):
    rad = R2D
    a0, d0, a, d = ra0 / rad, dec0 / rad, ra / rad, dec / rad
    c = math.sin(d0) * math.sin(d) + math.cos(d0) * math.cos(d) * math.cos(a - a0)
    c = max(-1.0, min(1.0, c))
    return math.acos(c) * rad * 60


class Sky:
    def __init__(self, cat, truth):
        mags = {}
        with open(truth) as f:
            for line in f:
                p = line.split()
                mags[(int(p[0]), int(p[1]))] = float(p[5])
        from catalog import region_path
        with open(os.path.join(cat, "regions.bin"), "rb") as f:
            data = f.read()
        self.stars = []
        for k in range(0, len(data) - 23, 24):
            rnum = struct.unpack(">i", data[k:k + 4])[0]
            with open(region_path(cat, rnum), "rb") as f:
                b = f.read()
            n = int(b[:4])
            nums = [float(x) for x in b[4:n].split()[3:10]]
            ra_off, dec_off, ra_scale, dec_scale = nums[0], nums[2], nums[5], nums[6]
            for num, k in enumerate(range(n, len(b) - 11, 12), 1):
                v = int.from_bytes(b[k:k + 12], "big")
                # Decoded as the search decodes a record.
                ra = ((v >> 59) & 0x3FFFFF) / ra_scale + ra_off
                if ra < 0:
                    ra += 360
                if ra >= 360:
                    ra -= 360
                dec = ((v >> 40) & 0x7FFFF) / dec_scale + dec_off
                self.stars.append((rnum, num, ra, dec, mags[(rnum, num)]))
        self.stars.sort(key=lambda s: s[3])
        self.decs = [s[3] for s in self.stars]

    def select(self, ra, dec, rad_lo, rad_hi, mag_lo, mag_hi):
        """Every star within the radii and magnitudes, by geometry alone:
        the distance from the decoded position, whatever region or window
        the search meets it through.  No star is farther in declination
        than in distance (the margin covers the rounding of both)."""
        r_deg = rad_hi / 60
        out = []
        i0 = bisect.bisect_left(self.decs, dec - r_deg - 1e-6)
        i1 = bisect.bisect_right(self.decs, dec + r_deg + 1e-6)
        for reg, num, sra, sdec, mag in self.stars[i0:i1]:
            d = dispos(ra, dec, sra, sdec)
            if d < rad_lo or d > rad_hi:
                continue
            m = f32(mag)
            if m < f32(mag_lo) or m > f32(mag_hi):
                continue
            out.append((reg, num, f32(d), m, sra, sdec))
        # The program meets them in region and file order.
        out.sort(key=lambda s: (s[0], s[1]))
        return out


SKIES = {}  # catalogue directory -> Sky, loaded once per run


def positions(rng, n):
    pts = []
    special = [(0.0, 10.0), (359.999, -5.0), (0.0005, 30.0), (180.0, 89.99), (77.0, 90.0),
               (12.0, -90.0), (300.0, -89.9), (45.0, 89.5), (359.5, 0.0), (0.5, -45.0),
               # just past 0: windows that meet what crossing regions store past 360
               (1.0, 10.0), (2.0, -20.0), (0.8, 40.0), (1.5, 60.0), (3.0, -70.0), (1.2, 3.0)]
    special += [(0.2, d) for d in (-80.0, -50.0, -20.0, -3.0, 3.0, 20.0, 50.0, 70.0, 80.0)]
    special += [(0.1481149197, 5.7051086426)]  # on a star stored past 360
    for ra, dec in special:
        pts.append((ra, dec))
    while len(pts) < n:
        ra = rng.uniform(0, 360)
        dec = math.degrees(math.asin(rng.uniform(-1, 1)))
        pts.append((ra, dec))
    # As typed: fixed decimals, so the exponent of a tiny value never
    # reads as a declination sign.
    return [(float("%.10f" % ra), float("%.10f" % dec)) for ra, dec in pts]


SORT_KEYS = {0: None, 1: lambda s: (s[0], s[1], s[3]), 5: lambda s: (s[3], s[0], s[1], s[3]),
             11: lambda s: (s[2], s[0], s[1], s[3]), 2: lambda s: (s[4],), 3: lambda s: (s[5],)}


def option_sets(rng):
    sets = []
    for k in range(12):
        col = [0, 1, 5, 11, 2, 3][k % 6]
        desc = col and rng.random() < 0.5
        rad_hi = rng.choice([0.0, 10.0, 30.0, 90.0, 180.0, 300.0])
        rad_lo = rad_hi * rng.choice([0, 0, 0.3])
        mag = rng.choice([(0.0, 25.0), (10.0, 14.0), (0.0, 12.0)])
        n = rng.choice([0, 0, 5, 40])
        sets.append((col, desc, rad_lo, rad_hi, mag, n))
    return sets


def make_case(idx, opts, pts):
    col, desc, rad_lo, rad_hi, (mlo, mhi), n = opts
    args = ["-p", "0", "-r", repr(rad_lo), repr(rad_hi), "-m", repr(mlo), repr(mhi)]
    if col:
        args += ["-s", str(-col if desc else col)]
    if n:
        args += ["-n", str(n)]
    stdin = "".join("%.10f %+.10f\n" % (ra, dec) for ra, dec in pts)
    def check(out, v, cat):
        if cat not in SKIES:
            SKIES[cat] = Sky(cat, cat + ".truth")
        sky = SKIES[cat]
        head = "####OUTPUT RESTRICTED to 1000 stars####\n"
        if out.startswith(head):
            out = out[len(head):]
        blocks, cur = [], []
        for l in out.split("\n")[:-1]:
            if l:
                cur.append(l)
            else:
                blocks.append(cur)
                cur = []
        if len(blocks) != len(pts):
            return "%d query blocks, expected %d" % (len(blocks), len(pts))
        limit = n if n > 0 else (30 if col else 1500)
        limit = min(limit, v.limit)
        for (ra, dec), blk in zip(pts, blocks):
            lines = blk
            trunc_note = "####Output truncated to %d records (-n option)" % limit
            noted = bool(lines) and lines[-1] == trunc_note
            if noted:
                lines = lines[:-1]
            got = [(int(l[:5]), int(l[5:10])) for l in lines]
            want = sky.select(ra, dec, rad_lo, rad_hi, mlo, mhi)
            if col == 0:
                exp = [(s[0], s[1]) for s in want][:limit]
                if sorted(got) != sorted(exp) and got != exp:
                    if not (len(want) > limit and len(got) == limit and set(got) <= set((s[0], s[1]) for s in want)):
                        return "query %r %r: got %d stars, expected %d" % (ra, dec, len(got), len(exp))
                if (len(want) > limit) != noted:
                    return "query %r %r: truncation notice %s" % (ra, dec, noted)
            else:
                key = SORT_KEYS[col]
                if col in (2, 3):
                    # no tie-break: equal keys keep their arrival order
                    ordered = sorted(want, key=key, reverse=bool(desc))
                else:
                    ordered = sorted(want, key=key, reverse=bool(desc))
                exp = [(s[0], s[1]) for s in ordered][:limit]
                if got != exp:
                    return "query %r %r: order or set differs (%d vs %d stars)" % (
                        ra, dec, len(got), len(exp))
        return None

    return {"name": "truth.set%d" % idx, "cat": "synth", "args": args, "stdin": stdin,
            "out": check, "timeout": 600}


def build_cases():
    rng = random.Random(20261231)
    cases = []
    for idx, opts in enumerate(option_sets(rng)):
        cases.append(make_case(idx, opts, positions(rng, 25)))
    return cases


CASES = build_cases()
