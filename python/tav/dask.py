"""The cross-match of a Dask DataFrame, partition by partition, on any Dask
scheduler: threads, local processes or a dask.distributed cluster.

Each worker process opens the catalogue once, on its first partition, and
keeps the handle (and its region cache) for every later one; the workers
need only read the catalogue directory (a shared file system, or a copy at
the same path on every machine).
"""

import os
import threading

import numpy as np
import pandas as pd
from astropy import units as u

from . import _args, _table

__all__ = ["crossmatch"]

# The handles of this process, by (path, cache bytes, tables directory).
_handles = {}
_lock = threading.Lock()
# Partitions this process has matched (with open_count, how a test sees
# that every worker opened its catalogue once).
partitions = 0


def _catalogue(key):
    with _lock:
        cat = _handles.get(key)
        if cat is None:
            from . import Catalogue
            cat = _handles[key] = Catalogue(key[0], cache=key[1], tables=key[2])
        return cat


def _match_partition(part, key, radius_arcsec, ra, dec, best, threads, mag, names):
    global partitions
    cat = _catalogue(key)
    with _lock:
        partitions += 1
    cols, warns = cat._match_columns(part[ra].to_numpy(dtype=np.float64),
                                     part[dec].to_numpy(dtype=np.float64),
                                     radius_arcsec, best, threads, mag)
    _table.warn(warns)
    rows = cols["index"]
    left = part.iloc[rows]
    right = _table.frame(cols, _table.MATCH[1:])
    right.index = left.index
    right.columns = [names[c] for c in right.columns]
    return pd.concat([left, right], axis=1)


def _meta(meta, names):
    empty = {"id": "U", "source_id": object, "region": np.int32, "star": np.int32,
             "ra": np.float64, "dec": np.float64, "pos_err": np.float64, "mag": np.float64,
             "mag_err": np.float64, "band": np.int16, "class": np.int8, "plate": "U",
             "epoch": np.float64, "multiple": bool, "sep": np.float64}
    right = pd.DataFrame({names[c]: np.array([], dtype=empty[c]) for c in names}, index=meta.index[:0])
    for c in right.columns:
        if right[c].dtype.kind == "U":
            right[c] = right[c].astype(object)
    return pd.concat([meta.iloc[:0], right], axis=1)


def crossmatch(ddf, catalogue, radius, ra="ra", dec="dec", best=True, threads=1, mag=None,
               cache="256MiB", suffix="_tav"):
    """Cross-matches the positions of a Dask DataFrame against a catalogue.

    ddf: a dask.dataframe.DataFrame whose columns ``ra`` and ``dec`` hold
    positions in degrees (J2000/ICRS); NaN for a missing one.
    catalogue: the catalogue directory (a path every worker can read) or a
    tav.Catalogue, whose path, cache and tables directory are used.
    radius: arcsec (float) or an angle Quantity.  best: True keeps each
    row's nearest star, False every star within the radius.  threads:
    library threads per partition (Dask's own workers and threads give the
    parallelism; None: one per core).  mag: (lo, hi) limits as in
    Catalogue.cone.  cache: each worker's region cache (see Catalogue),
    when catalogue is a path.

    Returns a lazy DataFrame: each input row joined to its match (several
    rows for one input row with best=False; rows without a star within
    the radius left out), with the input's index and columns, then the
    star's columns as in Catalogue.crossmatch (id, region, star, ra, dec,
    pos_err, mag, mag_err, band, class, plate, epoch, multiple; source_id
    after id when the catalogue has a source map) and sep (arcsec).  A star
    column whose name the input already has gets ``suffix`` ("ra_tav").
    Units as in Catalogue.crossmatch: deg, arcsec, mag, yr.
    """
    if ra not in ddf.columns or dec not in ddf.columns:
        raise ValueError(f"the frame has no columns {ra!r} and {dec!r}: {list(ddf.columns)}")
    from . import Catalogue
    if isinstance(catalogue, Catalogue):
        key = (os.path.abspath(catalogue.path), _args.cache_bytes(catalogue._cache), catalogue._tables)
        has_sources = catalogue.has_source_ids
    else:
        key = (os.path.abspath(os.fspath(catalogue)), _args.cache_bytes(cache), None)
        # Opened here too: a missing or damaged catalogue fails now, not
        # in the middle of the computation.
        has_sources = _catalogue(key).has_source_ids
    radius_arcsec = float(_args.angle(radius, u.arcsec, "radius"))
    _args.magnitudes(mag)
    _args.threads_value(threads)
    cols = [c for c in _table.MATCH[1:] if c != "source_id" or has_sources]
    names = {c: (c + suffix if c in ddf.columns else c) for c in cols}
    meta = _meta(ddf._meta, names)
    return ddf.map_partitions(_match_partition, key, radius_arcsec, ra, dec, best, threads, mag,
                              names, meta=meta, align_dataframes=False)
