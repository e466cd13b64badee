"""The cross-match of a Dask DataFrame, partition by partition, on any Dask
scheduler: threads, local processes or a dask.distributed cluster.

Each worker process opens the catalogue once, on its first partition, and
keeps the handle (and its region cache) for every later one; the workers
need only read the catalogue directory (a shared file system, or a copy at
the same path on every machine) and import tav (the same Python, or
virtual environment, as the client's).
"""

import os
import threading
import warnings

import numpy as np
import pandas as pd

from . import _args, _table, _tav

__all__ = ["crossmatch", "WorkerError"]

# The handles of this process, by (path, cache bytes, tables directory).
_handles = {}
_lock = threading.Lock()
# Partitions this process has matched (with open_count, how a test sees
# that every worker opened its catalogue once).
partitions = 0


def _after_fork():
    # A child of a fork starts afresh: the lock may have been held by a
    # thread it does not have, and the handles are its parent's.
    global _lock, _handles
    _lock = threading.Lock()
    _handles = {}


os.register_at_fork(after_in_child=_after_fork)


class WorkerError(RuntimeError):
    """A Dask worker that cannot run the cross-match: it cannot import tav."""


WorkerError.__module__ = "tav.dask"

# Sent to each worker as a text for the builtin eval: unlike a function of
# this module, it needs no tav on the worker to arrive there.
_PROBE = "__import__('tav').library_version()"


def _check_workers():
    """Raises WorkerError naming the workers of the current distributed
    client that cannot import tav; nothing without such a client."""
    try:
        import distributed
        client = distributed.get_client()
    except (ImportError, ValueError):
        return
    got = client.run(eval, _PROBE, {}, on_error="return")
    bad = {w: r for w, r in got.items() if isinstance(r, BaseException)}
    if bad:
        first = next(iter(bad.values()))
        raise WorkerError(
            f"tav.dask: {len(bad)} of {len(got)} Dask workers cannot import tav "
            f"({', '.join(sorted(bad))}: {type(first).__name__}: {first}). Start each worker with the "
            f"Python that has tav, e.g. from its virtual environment: "
            f"python -m distributed.cli.dask_worker SCHEDULER_ADDRESS")


def _catalogue(key):
    with _lock:
        cat = _handles.get(key)
        if cat is None:
            from . import Catalogue
            cat = _handles[key] = Catalogue(key[0], cache=key[1], tables=key[2])
        return cat


def _degrees(series):
    return series.to_numpy(dtype=np.float64, na_value=np.nan)


def _match_partition(part, key, radius_arcsec, ra, dec, best, threads, mag, names):
    global partitions
    cat = _catalogue(key)
    with _lock:
        partitions += 1
    cols, warns = cat._match_columns(_degrees(part[ra]), _degrees(part[dec]), radius_arcsec, best,
                                     threads, mag)
    _table.warn(warns)
    rows = cols["index"]
    left = part.iloc[rows]
    right = _table.frame(cols, _table.MATCH[1:])
    right.index = left.index
    right.columns = [names[c] for c in right.columns]
    return pd.concat([left, right], axis=1)


# The star's columns as a partition gives them.
_DTYPES = {"id": object, "source_id": object, "region": np.int32, "star": np.int32,
           "ra": np.float64, "dec": np.float64, "pos_err": np.float32, "mag": np.float32,
           "mag_err": np.float32, "band": np.int16, "class": np.int16, "plate": object,
           "epoch": np.float64, "multiple": bool, "sep": np.float64}


def _meta(meta, names):
    right = pd.DataFrame({names[c]: np.array([], dtype=_DTYPES[c]) for c in names}, index=meta.index[:0])
    return pd.concat([meta.iloc[:0], right], axis=1)


def _names(columns, cols, suffix):
    """(the star's column names, renames of input columns): a star column
    whose name the input has takes the suffix; an input column that still
    clashes with a star column is renamed by the library's rule (NAME_1,
    ...), and said so."""
    inputs = [c for c in columns if isinstance(c, str)]
    names = {c: (c + suffix if c in inputs else c) for c in cols}
    taken = list(names.values()) + inputs
    renames = {}
    for c in inputs:
        if c in names.values():
            new = _tav.column_name(c, taken)
            taken.append(new)
            renames[c] = new
    for old, new in renames.items():
        warnings.warn(f"tav.dask: the input column {old!r} is renamed {new!r}: the star's column "
                      f"has its name", UserWarning, stacklevel=3)
    return names, renames


def crossmatch(ddf, catalogue, radius, ra="ra", dec="dec", best=True, threads=1, mag=None,
               cache="256MiB", suffix="_tav"):
    """Cross-matches the positions of a Dask DataFrame against a catalogue.

    ddf: a dask.dataframe.DataFrame whose columns ``ra`` and ``dec`` hold
    positions in degrees (J2000/ICRS); NaN (or NA) for a missing one.
    catalogue: the catalogue directory (a path every worker can read) or a
    tav.Catalogue, whose path, cache and tables directory are used.
    radius: an angle Quantity; a bare number is arcmin (a RadiusWarning
    says so: tav 1.0 read arcsec).  best: True keeps each row's nearest
    star, False every star within the radius.  threads: library threads
    per partition (Dask's own workers and threads give the parallelism;
    None: one per core).  mag: (lo, hi) limits as in Catalogue.cone.
    cache: each worker's region cache (see Catalogue), when catalogue is a
    path.

    With a dask.distributed client, every worker is asked first whether it
    can import tav: WorkerError names those that cannot (a worker started
    by another Python than the client's, outside its virtual environment).

    Returns a lazy DataFrame: each input row joined to its match (several
    rows for one input row with best=False; rows without a star within
    the radius left out), with the input's index and columns, then the
    star's columns as in Catalogue.crossmatch (id, region, star, ra, dec,
    pos_err, mag, mag_err, band, class, plate, epoch, multiple; source_id
    after id when the catalogue has a source map) and sep (arcsec).  A star
    column whose name the input already has gets ``suffix`` ("ra_tav"); an
    input column that has a star column's final name (an input "ra_tav")
    becomes "ra_tav_1", with a warning.  Units as in Catalogue.crossmatch:
    deg, arcsec, mag, yr.
    """
    if ra not in ddf.columns or dec not in ddf.columns:
        raise ValueError(f"the frame has no columns {ra!r} and {dec!r}: {list(ddf.columns)}")
    radius_arcsec = float(_args.match_radius(radius, 1)[0])
    _args.magnitudes(mag)
    _args.threads_value(threads)
    from . import Catalogue
    if isinstance(catalogue, Catalogue):
        key = (os.path.abspath(catalogue.path), _args.cache_bytes(catalogue._cache), catalogue._tables)
        has_sources = catalogue.has_source_ids
    else:
        key = (os.path.abspath(_args.path_text(catalogue, "catalogue")), _args.cache_bytes(cache), None)
        # Opened here too: a missing or damaged catalogue fails now, not
        # in the middle of the computation.
        has_sources = _catalogue(key).has_source_ids
    _check_workers()
    cols = [c for c in _table.MATCH[1:] if c != "source_id" or has_sources]
    names, renames = _names(ddf.columns, cols, suffix)
    if renames:
        ddf = ddf.rename(columns=renames)
        ra, dec = renames.get(ra, ra), renames.get(dec, dec)
    meta = _meta(ddf._meta, names)
    return ddf.map_partitions(_match_partition, key, radius_arcsec, ra, dec, best, threads, mag,
                              names, meta=meta, align_dataframes=False)
