#!/usr/bin/python3
"""The astropy peer of tavmatch --best: reads the stars (an .npy of ra, dec
in degrees) and the input CSV, builds the SkyCoords, matches with
match_to_catalog_sky (which builds its KD-tree) and writes the rows whose
nearest star lies within the radius, as CSV.

  match_astropy.py STARS.npy INPUT.csv OUTPUT.csv RADIUS_ARCSEC
Prints the rows and the rows matched.
"""
import sys

import numpy as np
import pandas as pd
import astropy.units as u
from astropy.coordinates import SkyCoord


def main(stars, inp, out, radius):
    s = np.load(stars)
    t = pd.read_csv(inp)
    cat = SkyCoord(s[:, 0] * u.deg, s[:, 1] * u.deg)
    pos = SkyCoord(t["ra"].to_numpy() * u.deg, t["dec"].to_numpy() * u.deg)
    idx, sep, _ = pos.match_to_catalog_sky(cat)
    sep = sep.to_value(u.arcsec)
    keep = sep <= radius
    m = t[keep].copy()
    m["star"] = idx[keep]
    m["star_ra"] = s[idx[keep], 0]
    m["star_dec"] = s[idx[keep], 1]
    m["sep_arcsec"] = sep[keep]
    m.to_csv(out, index=False)
    print(len(t), int(keep.sum()))


if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2], sys.argv[3], float(sys.argv[4]))
