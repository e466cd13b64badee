"""The library's columns as astropy tables (with units) or pandas frames."""

import warnings

import numpy as np
from astropy import units as u
from astropy.table import QTable


class CatalogueWarning(UserWarning):
    """A region file passed over or read short during a search; the message
    names the file."""


CatalogueWarning.__module__ = "tav"


UNITS = {
    "ra": u.deg, "dec": u.deg, "pos_err": u.arcsec, "mag": u.mag, "mag_err": u.mag,
    "epoch": u.yr, "dist": u.arcmin, "pa": u.deg, "sep": u.arcsec,
}

DESCRIPTIONS = {
    "index": "input row (cross-match) or cone number, from 0",
    "id": "TAV identifier RRRRR-NNNNN (region and star)",
    "source_id": "identifier of the imported table the star came from",
    "region": "region number", "star": "star number within the region",
    "ra": "right ascension J2000", "dec": "declination J2000",
    "pos_err": "position error", "mag": "magnitude", "mag_err": "magnitude error",
    "band": "emulsion band code (-1: unknown)", "class": "0 star, 3 non-stellar",
    "plate": "plate identifier", "epoch": "plate epoch (NaN: none given)",
    "multiple": "multiple object", "dist": "distance from the centre",
    "pa": "position angle from the centre, north through east", "sep": "separation",
}

STAR = ["id", "source_id", "region", "star", "ra", "dec", "pos_err", "mag", "mag_err",
        "band", "class", "plate", "epoch", "multiple"]
CONE = STAR + ["dist", "pa"]
CONES = ["index"] + CONE
MATCH = ["index"] + STAR + ["sep"]


def decoded(cols, order):
    """The columns in order, identifiers and plates as text."""
    out = {}
    for name in order:
        if name not in cols:
            continue
        v = cols[name]
        if name in ("id", "plate"):
            v = v.astype("U")
        elif name == "source_id":
            v = np.array(v, dtype=object)
        out[name] = v
    return out


def table(cols, order, meta):
    # The columns as Quantities first (views, no copy): the table then
    # takes them as they are, the quickest way astropy builds one.
    data = decoded(cols, order)
    values = [v << UNITS[name] if name in UNITS else v for name, v in data.items()]
    t = QTable(values, names=list(data), meta=meta, copy=False)
    for c in t.itercols():
        c.info.description = DESCRIPTIONS[c.info.name]
    return t


def frame(cols, order):
    import pandas as pd
    return pd.DataFrame(decoded(cols, order))


def warn(found, stacklevel=3):
    for kind, path, message in found:
        text = message if path and path in message else f"{path}: {message}"
        warnings.warn(CatalogueWarning(text), stacklevel=stacklevel)
