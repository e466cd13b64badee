#!/usr/bin/python3
"""What users would pick instead, on the same stars as tav: scipy's cKDTree
on unit vectors, astropy's search_around_sky, and an SQLite R*Tree queried
one-shot through the sqlite3 command.  Run with Debian's own python3
(python3-scipy, python3-astropy, sqlite3).

    peers.py CATDIR QUERYFILE RADIUS_ARCMIN COUNTSFILE [--sqlite N] [--astropy N]

The stars are decoded from the region files (positions as tav decodes
them, magnitudes 0 to 25 as tav's default limits keep).  COUNTSFILE holds
tav's count per query, one a line; the counts of each peer are compared
with it.  Prints one JSON object.
"""
import json
import os
import resource
import subprocess
import sys
import time

import numpy as np

BANDS = ["N0000", "N0730", "N1500", "N2230", "N3000", "N3730", "N4500", "N5230",
         "N6000", "N6730", "N7500", "N8230", "S0000", "S0730", "S1500", "S2230",
         "S3000", "S3730", "S4500", "S5230", "S6000", "S6730", "S7500", "S8230"]


def decode(cat):
    ras, decs = [], []
    for b in BANDS:
        d = os.path.join(cat, b)
        for name in sorted(os.listdir(d)):
            raw = open(os.path.join(d, name), "rb").read()
            hlen = int(raw[:4])
            f = raw[4:hlen].split()
            ra_off, dec_off, mag_off = float(f[3]), float(f[5]), float(f[7])
            ra_scale, dec_scale, mag_scale = float(f[8]), float(f[9]), float(f[11])
            n = (len(raw) - hlen) // 12
            if n == 0:
                continue
            p = np.frombuffer(raw, np.uint8, n * 12, hlen).reshape(n, 12).astype(np.int64)
            pra = ((p[:, 1] & 1) << 21) | (p[:, 2] << 13) | (p[:, 3] << 5) | (p[:, 4] >> 3)
            pdec = ((p[:, 4] & 7) << 16) | (p[:, 5] << 8) | p[:, 6]
            pmag = (p[:, 9] << 3) | (p[:, 10] >> 5)
            ra = pra / ra_scale + ra_off
            ra = np.where(ra < 0, ra + 360, ra)
            ra = np.where(ra >= 360, ra - 360, ra)
            dec = pdec / dec_scale + dec_off
            mag = (pmag / mag_scale + mag_off).astype(np.float32)
            keep = (mag >= 0) & (mag <= 25)
            ras.append(ra[keep])
            decs.append(dec[keep])
    return np.concatenate(ras), np.concatenate(decs)


def unit(ra, dec):
    a, d = np.radians(ra), np.radians(dec)
    return np.column_stack((np.cos(d) * np.cos(a), np.cos(d) * np.sin(a), np.sin(d)))


def rss_mib():
    return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


def agree(got, want):
    return int(sum(1 for g, w in zip(got, want) if g == w)), len(want)


def main():
    cat, qfile, radius, cfile = sys.argv[1:5]
    opts = dict(zip(sys.argv[5::2], sys.argv[6::2]))
    radius = float(radius)
    qs = np.array([[float(x) for x in ln.split()[:2]] for ln in open(qfile) if ln.strip()])
    want = [int(x) for x in open(cfile).read().split()]
    res = {"queries": len(qs), "radius": radius}

    t0 = time.perf_counter()
    ra, dec = decode(cat)
    res["decode_s"] = time.perf_counter() - t0
    res["stars"] = int(len(ra))
    xyz = unit(ra, dec)
    npy = os.path.join(os.path.dirname(qfile), "peers-xyz-%d.npy" % len(ra))
    np.save(npy, xyz)

    # cKDTree: build, warm per cone, and one-shot: load the vectors, build,
    # answer one cone, in a process of its own.
    from scipy.spatial import cKDTree
    t0 = time.perf_counter()
    tree = cKDTree(xyz)
    res["kd_build_s"] = time.perf_counter() - t0
    res["kd_rss_mib"] = rss_mib()
    chord = 2 * np.sin(np.radians(radius / 60) / 2)
    qv = unit(qs[:, 0], qs[:, 1])
    t0 = time.perf_counter()
    got = [int(tree.query_ball_point(v, chord, return_length=True)) for v in qv]
    res["kd_warm_s"] = (time.perf_counter() - t0) / len(qs)
    res["kd_agree"] = agree(got, want)
    one = ("import numpy as np, time\nt=time.perf_counter()\nfrom scipy.spatial import cKDTree\n"
           "x=np.load(%r)\nt1=cKDTree(x)\nq=np.array(%r)\nn=t1.query_ball_point(q,%r,return_length=True)\n"
           "print(time.perf_counter()-t)\n" % (npy, list(qv[0]), chord))
    t0 = time.perf_counter()
    subprocess.run([sys.executable, "-c", one], check=True, stdout=subprocess.DEVNULL)
    res["kd_oneshot_s"] = time.perf_counter() - t0
    del tree

    # astropy: the catalogue as SkyCoord; search_around_sky keeps the tree
    # it builds on the catalogue, so the first call pays for it.
    na = int(opts.get("--astropy", len(qs)))
    if na:
        from astropy.coordinates import SkyCoord, search_around_sky
        import astropy.units as u
        t0 = time.perf_counter()
        sc = SkyCoord(ra=ra * u.deg, dec=dec * u.deg)
        first = search_around_sky(SkyCoord(ra=qs[:1, 0] * u.deg, dec=qs[:1, 1] * u.deg), sc,
                                  radius * u.arcmin)
        res["ap_build_s"] = time.perf_counter() - t0
        res["ap_rss_mib"] = rss_mib()
        got = []
        t0 = time.perf_counter()
        for q in qs[:na]:
            i, _, _, _ = search_around_sky(SkyCoord(ra=[q[0]] * u.deg, dec=[q[1]] * u.deg), sc,
                                           radius * u.arcmin)
            got.append(len(i))
        res["ap_warm_s"] = (time.perf_counter() - t0) / na
        res["ap_agree"] = agree(got, want[:na])
        del sc, first

    # SQLite R*Tree on unit vectors (the box of the cone in x, y, z, kept
    # as 32-bit floats rounded outwards), the test on the dot product of
    # the full vectors kept beside; one sqlite3 process per cone.
    ns = int(opts.get("--sqlite", 20))
    if ns:
        db = os.path.join(os.path.dirname(qfile), "peers-%d.db" % len(ra))
        if not os.path.exists(db):
            t0 = time.perf_counter()
            import sqlite3
            con = sqlite3.connect(db + ".tmp")
            con.execute("CREATE VIRTUAL TABLE s USING rtree(id, x0, x1, y0, y1, z0, z1, +x, +y, +z)")
            rows = ((i, a, a, b, b, c, c, a, b, c) for i, (a, b, c) in enumerate(xyz.tolist()))
            con.executemany("INSERT INTO s VALUES (?,?,?,?,?,?,?,?,?,?)", rows)
            con.commit()
            con.close()
            os.rename(db + ".tmp", db)
            res["sq_build_s"] = time.perf_counter() - t0
        got, ts = [], []
        cosr = np.cos(np.radians(radius / 60))
        for v in qv[:ns]:
            sql = ("SELECT count(*) FROM s WHERE x0 BETWEEN %r AND %r AND y0 BETWEEN %r AND %r "
                   "AND z0 BETWEEN %r AND %r AND x*%r+y*%r+z*%r >= %r;" %
                   (v[0] - chord, v[0] + chord, v[1] - chord, v[1] + chord, v[2] - chord,
                    v[2] + chord, v[0], v[1], v[2], cosr))
            t0 = time.perf_counter()
            out = subprocess.run(["sqlite3", db, sql], check=True, capture_output=True).stdout
            ts.append(time.perf_counter() - t0)
            got.append(int(out))
        res["sq_oneshot_s"] = float(np.median(ts))
        res["sq_agree"] = agree(got, want[:ns])
    print(json.dumps(res))


if __name__ == "__main__":
    main()
