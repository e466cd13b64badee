#!/usr/bin/env python3
"""tav from Python, notebook style: open the catalogue that ./run.sh builds
(out/catalog), draw one cone's stars, and cross-match a generated table.

    PYTHONPATH=build/python /usr/bin/python3 docs/python-example.py [CATALOGUE] [PNG]

Each "# %%" block is a notebook cell."""

# %% Open the catalogue once; every search reuses its handle and cache
# (by default room for the whole catalogue, within a quarter of the memory).
import sys
from pathlib import Path

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
from astropy import units as u  # noqa: E402
from astropy.coordinates import SkyCoord  # noqa: E402
from astropy.table import QTable  # noqa: E402

import tav  # noqa: E402

root = Path(__file__).resolve().parent.parent
catalogue = sys.argv[1] if len(sys.argv) > 1 else root / "out" / "catalog"
png = sys.argv[2] if len(sys.argv) > 2 else "cone.png"
cat = tav.Catalogue(catalogue)
print(cat)

# %% A cone of 30' around a field in the galactic plane, brightest first.
centre = SkyCoord("06h00m00s +20d00m00s")
stars = cat.cone(centre, 30 * u.arcmin, sort="mag")
print(stars[:5])
print(len(stars), "stars; complete:", stars.meta["complete"])

# %% Draw them: east to the left, the size of a dot by its brightness.
fig, ax = plt.subplots(figsize=(6, 6))
offsets = SkyCoord(stars["ra"], stars["dec"]).transform_to(centre.skyoffset_frame())
size = 4 * (stars["mag"].value.max() + 1 - stars["mag"].value) ** 1.5
ax.scatter(offsets.lon.to_value(u.arcmin), offsets.lat.to_value(u.arcmin), s=size, c="k")
ax.add_patch(plt.Circle((0, 0), 30, fill=False, ls="--", color="grey"))
ax.set(xlim=(32, -32), ylim=(-32, 32), aspect="equal", xlabel="east offset (arcmin)",
       ylabel="north offset (arcmin)", title=f"{len(stars)} stars within 30' of 06h +20°")
fig.savefig(png, dpi=100)
print("drew", png)

# %% A table to match: 10,000 positions, most within 2" of a catalogue star.
rng = np.random.default_rng(1)
field = cat.cone(centre, 5 * u.deg)
pick = rng.integers(0, len(field), 10_000)
mine = SkyCoord(field["ra"][pick], field["dec"][pick]).directional_offset_by(
    rng.uniform(0, 360, pick.size) * u.deg, rng.uniform(0, 3, pick.size) * u.arcsec)
table = QTable({"ra": mine.ra, "dec": mine.dec, "flux": rng.random(pick.size)})

# %% The cross-match: each row's nearest star within 2".
m = cat.crossmatch(table["ra"], table["dec"], 2 * u.arcsec)
print(len(m), "of", len(table), "rows matched; median separation",
      np.median(m["sep"]).round(3))
joined = table[m["index"]]
joined["id"], joined["mag"], joined["sep"] = m["id"], m["mag"], m["sep"]
print(joined[:5])
