"""The library's columns as astropy tables (with units) or pandas frames."""

import warnings

import numpy as np
from astropy import units as u
from astropy.table import Column, QTable


class CatalogueWarning(UserWarning):
    """A region file passed over or read short during a search; the message
    names the file."""


CatalogueWarning.__module__ = "tav"


class CacheWarning(UserWarning):
    """A crossmatch whose positions fall in more region files than the
    catalogue's cache holds: region files are read more than once, and a
    larger cache (Catalogue(path, cache=...)) would help."""


CacheWarning.__module__ = "tav"

# The library's kind of that warning (TAV_WARN_CACHE): no file is damaged.
WARN_CACHE = 5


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
    """The columns in order (the library gives them ready: text as str)."""
    return {name: cols[name] for name in order if name in cols}


def _columns(data):
    """The library's arrays as the table's columns, no copy: a Quantity
    view for a column with a unit, a Column view for the others, each
    named and described."""
    out = []
    for name, v in data.items():
        if name in UNITS:
            c = u.Quantity(v, UNITS[name], copy=False)
            info = c.info
            info.name = name
            info.description = DESCRIPTIONS[name]
        else:
            c = v.view(Column)
            c.name = name
            c.description = DESCRIPTIONS[name]
        out.append(c)
    return out


def table(cols, order, meta):
    # QTable(...) spends most of its time finding default names and
    # converting the columns again; the columns are ready, so the table is
    # laid from them directly (with QTable's own way kept for an astropy
    # that lacks the step).
    data = decoded(cols, order)
    columns = _columns(data)
    t = QTable()
    try:
        QTable._make_table_from_cols(t, columns, verify=False, names=list(data))
    except AttributeError:  # pragma: no cover - another astropy
        t = QTable(columns, names=list(data), copy=False)
    t.meta.update(meta)
    return t


def frame(cols, order):
    import pandas as pd
    return pd.DataFrame(decoded(cols, order))


def warn(found, stacklevel=3):
    for kind, path, message in found:
        if kind == WARN_CACHE:
            warnings.warn(CacheWarning(f"{message}; a larger cache (Catalogue(path, cache=...)) "
                                       "would help"), stacklevel=stacklevel)
            continue
        text = message if path and path in message else f"{path}: {message}"
        warnings.warn(CatalogueWarning(text), stacklevel=stacklevel)
