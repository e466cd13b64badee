"""The cross-match of a Dask DataFrame, partition by partition, on any Dask
scheduler: threads, local processes or a dask.distributed cluster.

Each worker process opens the catalogue once, on its first partition, and
keeps the handle (and its region cache) for every later one; the workers
need only read the catalogue directory (a shared file system, or a copy at
the same path on every machine) and import tav (the same Python, or
virtual environment, as the client's).

Before a worker matches a row, its catalogue is compared with the
client's (the library's fingerprint: the region tables, each region file's
size and header): a worker that sees another catalogue, or a part of it,
fails the job with a message naming it and what differs.

Two ways to spread the work:
- replicated (the default): every worker holds the whole catalogue, the
  partitions stay where they are; when a worker's cache cannot hold the
  catalogue's region files, the rows are first shuffled by sky cell, so
  that each partition reads a part of the sky only.
- aligned: each worker owns a zone of declination bands (plus a margin of
  the radius) and needs only those region files; the rows are shuffled
  to the owner of their band.
"""

import hashlib
import json
import math
import os
import threading
import uuid
import warnings

import numpy as np
import pandas as pd

from . import _args, _table, _tav

__all__ = ["crossmatch", "crossmatch_to", "check_workers", "zones", "sky_cell", "WorkerError",
           "CatalogueMismatch"]

# The handles of this process, by (path, cache bytes, tables directory):
# [Catalogue, its identity or None until asked].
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


class CatalogueMismatch(WorkerError):
    """A Dask worker whose catalogue is not the client's (another catalogue
    at the same path, or a part of it); the message names the worker and
    what differs."""


WorkerError.__module__ = "tav.dask"
CatalogueMismatch.__module__ = "tav.dask"

# Sent to each worker as a text for the builtin eval: unlike a function of
# this module, it needs no tav on the worker to arrive there.
_PROBE = "__import__('tav').library_version()"


def _client():
    try:
        import distributed
        return distributed.get_client()
    except (ImportError, ValueError):
        return None


def _check_workers(client):
    """Raises WorkerError naming the workers of the client that cannot
    import tav."""
    got = client.run(eval, _PROBE, {}, on_error="return")
    bad = {w: r for w, r in got.items() if isinstance(r, BaseException)}
    if bad:
        first = next(iter(bad.values()))
        raise WorkerError(
            f"tav.dask: {len(bad)} of {len(got)} Dask workers cannot import tav "
            f"({', '.join(sorted(bad))}: {type(first).__name__}: {first}). Start each worker with the "
            f"Python that has tav, e.g. from its virtual environment: "
            f"python -m distributed.cli.dask_worker SCHEDULER_ADDRESS")


def _where():
    """This worker's address, for messages."""
    try:
        import distributed
        return f"worker {distributed.get_worker().address}"
    except (ImportError, ValueError):
        return "this process"


# ---- the sky's bands ---------------------------------------------------------
# The region files lie in 24 band directories of 7.5 degrees of
# declination, S8230 (-90 to -82.5) ... S0000, N0000 ... N8230 (82.5 to 90);
# band numbers here run from the south pole up, 0 to 23.
_BAND_DEG = 7.5
_NBANDS = 24


def _band_name(b):
    return f"N{_band_label(b - 12)}" if b >= 12 else f"S{_band_label(11 - b)}"


def _band_label(k):
    deg = k * _BAND_DEG
    return f"{int(deg):02d}{int(round((deg % 1) * 60)):02d}"


_BAND_NAMES = [_band_name(b) for b in range(_NBANDS)]


def _bands_of(dec):
    """The band (0 to 23) of each declination; -1 for a missing one."""
    d = np.asarray(dec, dtype=np.float64)
    b = np.floor((d + 90.0) / _BAND_DEG)
    ok = np.isfinite(b)
    return np.where(ok, np.clip(np.nan_to_num(b), 0, _NBANDS - 1), -1).astype(np.int16)


# Cells of 7.5 by 7.5 degrees within each band: a partition of cells reads
# the region files of its own part of the sky only.
_RA_CELLS = 48


def sky_cell(ra, dec):
    """The sky cell (0 to 1151) of each position in degrees: the band of its
    declination (7.5 degrees, the catalogue's band directories) and a slice
    of 7.5 degrees of right ascension; -1 for a missing position."""
    r = np.asarray(ra, dtype=np.float64)
    b = _bands_of(dec).astype(np.int32)
    s = np.floor(np.nan_to_num(r, nan=0.0) % 360.0 / (360.0 / _RA_CELLS))
    cell = b * _RA_CELLS + np.clip(s, 0, _RA_CELLS - 1).astype(np.int32)
    return np.where((b >= 0) & np.isfinite(r), cell, -1).astype(np.int32)


def zones(n, radius=None):
    """The declination zones of the aligned mode on n workers: min(n, 24)
    contiguous runs of whole bands of about equal sky area.  A list of
    dicts: "bands" (the band directories the zone owns, south to north),
    "dec" (its range, degrees), "workers" (the numbers, from 0 in the order
    of the workers' names, of those that serve it) and, with a radius (an
    angle Quantity; a bare number is arcmin), "needs": the band
    directories a worker of that zone must hold (its own and those within
    the radius of its edges)."""
    n = int(n)
    if n < 1:
        raise ValueError(f"the aligned mode needs a worker at least: {n}")
    nz = min(n, _NBANDS)
    margin = None if radius is None else _args.angle(radius, _u().arcmin, "radius") / 60.0
    out = []
    for z, (lo, hi) in enumerate(_zone_bands(nz)):
        item = {"bands": _BAND_NAMES[lo:hi], "dec": (lo * _BAND_DEG - 90.0, hi * _BAND_DEG - 90.0),
                "workers": [i for i in range(n) if i * nz // n == z]}
        if margin is not None:
            item["needs"] = [_BAND_NAMES[b] for b in _needed_bands(lo, hi, margin)]
        out.append(item)
    return out


def _u():
    from astropy import units
    return units


def _zone_bands(n):
    """n contiguous runs [lo, hi) of band numbers, of about equal area."""
    edges = np.arange(_NBANDS + 1) * _BAND_DEG - 90.0
    area = np.diff(np.sin(np.radians(edges)))
    cum = np.concatenate([[0.0], np.cumsum(area)]) / area.sum()
    cuts = [0]
    for z in range(1, n):
        # the first band edge at or past z/n of the area, leaving room for
        # the zones after it
        k = int(np.argmin(np.abs(cum - z / n)))
        k = max(k, cuts[-1] + 1)
        k = min(k, _NBANDS - (n - z))
        cuts.append(k)
    cuts.append(_NBANDS)
    return list(zip(cuts[:-1], cuts[1:]))


def _needed_bands(lo, hi, margin_deg):
    dlo = lo * _BAND_DEG - 90.0 - margin_deg
    dhi = hi * _BAND_DEG - 90.0 + margin_deg
    first = max(0, int(math.floor((dlo + 90.0) / _BAND_DEG)))
    last = min(_NBANDS - 1, int(math.ceil((dhi + 90.0) / _BAND_DEG)) - 1)
    return list(range(first, last + 1))


# ---- the catalogue's identity ------------------------------------------------
# A worker's catalogue must be the client's: the library's fingerprint for
# the whole catalogue, and for a worker of the aligned mode, which holds
# some band directories only, the region tables and the names and sizes of
# the region files of the bands its zone needs.

_TOLD = ("regions", "region_files", "missing", "damaged", "region_bytes", "stars", "table_bytes",
         "source_bytes")


def _whole_identity(cat):
    d = dict(cat.describe())
    return {"fingerprint": d["fingerprint"], "describe": d}


def _band_identity(path, tables, bands):
    tdir = tables or path
    h = hashlib.blake2b(digest_size=16)
    for name in ("regions.bin", "regions.ind"):
        try:
            with open(os.path.join(tdir, name), "rb") as f:
                h.update(f.read())
        except OSError as e:
            h.update(f"{name}: {e.strerror}".encode())
    out = {}
    for name in bands:
        try:
            with os.scandir(os.path.join(path, name)) as it:
                files = sorted((e.name, e.stat().st_size) for e in it if e.name.endswith(".TAV"))
        except OSError:
            files = []
        out[name] = (len(files), sum(s for _, s in files),
                     hashlib.blake2b(repr(files).encode(), digest_size=8).hexdigest())
    return {"tables": h.hexdigest(), "bands": out}


def _same(mine, want):
    if "fingerprint" in want:
        return mine["fingerprint"] == want["fingerprint"]
    return mine == want


def _differences(mine, want):
    """What differs, as a short text (this worker's side first)."""
    out = []
    if "fingerprint" in want:
        m, w = mine["describe"], want["describe"]
        for k in _TOLD:
            if m[k] != w[k]:
                first = {"missing": "first_missing", "damaged": "first_damaged"}.get(k)
                extra = f" (first: region {m[first]})" if first and m[first] else ""
                out.append(f"{k.replace('_', ' ')} {m[k]:,}{extra} here, {w[k]:,} on the client")
        if not out:
            out.append("the same counts, but other region tables or region file headers")
        return "; ".join(out)
    if mine["tables"] != want["tables"]:
        out.append("the region tables (regions.bin, regions.ind) differ")
    bad = [b for b in want["bands"] if mine["bands"].get(b) != want["bands"][b]]
    for b in bad[:4]:
        (mn, mb, _), (wn, wb, _) = mine["bands"].get(b, (0, 0, "")), want["bands"][b]
        if (mn, mb) == (wn, wb):
            out.append(f"{b}: region files of other names or sizes")
        else:
            out.append(f"{b}: {mn} region files ({mb:,} bytes) here, {wn} ({wb:,} bytes) on the client")
    if len(bad) > 4:
        out.append(f"and {len(bad) - 4} more band directories")
    return "; ".join(out)


def _open(key):
    """This process's [handle, identities by bands] of key, opened once."""
    with _lock:
        entry = _handles.get(key)
        if entry is None:
            from . import Catalogue
            entry = _handles[key] = [Catalogue(key[0], cache=key[1], tables=key[2]), {}]
        return entry


def _catalogue(key):
    return _open(key)[0]


def _identity_of(key, bands=None):
    """The identity of this process's catalogue: whole (bands None), or of
    the region tables and the given band directories."""
    entry = _open(key)
    which = None if bands is None else tuple(bands)
    got = entry[1].get(which)
    if got is None:
        got = _whole_identity(entry[0]) if which is None else _band_identity(key[0], key[2], which)
        entry[1][which] = got
    return got


def _bands_wanted(want):
    return None if "fingerprint" in want else list(want["bands"])


def _check_identity(key, want):
    """Raises CatalogueMismatch when this process's catalogue differs from
    want (the client's identity)."""
    mine = _identity_of(key, _bands_wanted(want))
    if not _same(mine, want):
        raise CatalogueMismatch(
            f"tav.dask: the catalogue {key[0]} on {_where()} is not the client's: "
            f"{_differences(mine, want)}")


def _worker_identity(key, bands):
    # Run on every worker by client.run.
    return _identity_of(key, bands)


# ---- matching a partition ----------------------------------------------------

def _degrees(series):
    return series.to_numpy(dtype=np.float64, na_value=np.nan)


def _remote_warn(warning):
    """A warning that reaches the client too, not this worker's log only."""
    try:
        from distributed import warn
    except ImportError:  # pragma: no cover - dask without distributed
        warn = warnings.warn
    warn(warning)


def _damaged(warns, spec):
    """A region file passed over or read short: an error, or a warning that
    reaches the client too; the cache's working-set warning is passed on."""
    cache = [w for w in warns if w[0] == _table.WARN_CACHE]
    if cache:
        _remote_warn(_table.CacheWarning(f"tav.dask: {_where()}: {cache[0][2]}; a larger cache "
                                         f"(cache=...) or order='sky' would help"))
    warns = [w for w in warns if w[0] != _table.WARN_CACHE]
    if not warns:
        return
    n = len(warns)
    first = warns[0][2] if warns[0][1] in warns[0][2] else f"{warns[0][1]}: {warns[0][2]}"
    where = _where()
    if spec["on_damaged"] == "raise":
        raise _tav.CatalogueError(
            f"tav.dask: {n} damaged or missing region file(s) of {spec['cat'][0]} on {where} "
            f"(first: {first}); the matches would be incomplete (on_damaged='warn' matches "
            f"without them)")
    text = f"tav.dask: {where}: {first}" + (f" (and {n - 1} more)" if n > 1 else "")
    _remote_warn(_table.CatalogueWarning(text))


def _matched_columns(ra, dec, spec):
    """The library's columns of the matches of ra, dec (degree arrays) on
    this process's catalogue, once it is known to be the client's."""
    global partitions
    key = spec["cat"]
    cat = _catalogue(key)
    _check_identity(key, spec["want"])
    with _lock:
        partitions += 1
    cols, warns = cat._match_columns(ra, dec, spec["radius"], spec["best"], spec["threads"], spec["mag"])
    if warns:
        _damaged(warns, spec)
    return cols


def _match_partition(part, spec):
    cols = _matched_columns(_degrees(part[spec["ra"]]), _degrees(part[spec["dec"]]), spec)
    rows = cols["index"]
    left = part.iloc[rows]
    right = _table.frame(cols, _table.MATCH[1:])
    right.index = left.index
    right.columns = [spec["names"][c] for c in right.columns]
    return pd.concat([left, right], axis=1)


# The column of a moved position's partition (dask takes a column of this
# name as the target partition itself, not a value to hash).
_PART = "_partitions"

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
                      f"has its name", UserWarning, stacklevel=4)
    return names, renames


# ---- rows told apart across partitions -----------------------------------------

def _lengths_to_offsets(lengths):
    return np.concatenate([[0], np.cumsum(np.asarray(lengths, dtype=np.int64))])


def _renumber(part, offsets, i, name):
    part = part.reset_index(drop=part.index.name is None)
    part.index = pd.RangeIndex(offsets[i], offsets[i] + len(part), name=name)
    return part


def _numbered(ddf, name="row"):
    """ddf with its rows numbered 0 .. N-1 across the partitions, in order,
    from the partitions' lengths; a named input index becomes a column."""
    import dask
    import dask.dataframe as dd
    parts = ddf.to_delayed()
    lengths = [dask.delayed(len)(p) for p in parts]
    offsets = dask.delayed(_lengths_to_offsets)(lengths)
    meta = _renumber(ddf._meta, np.array([0, 0]), 0, name)
    out = [dask.delayed(_renumber)(p, offsets, i, name) for i, p in enumerate(parts)]
    return dd.from_delayed(out, meta=meta, verify_meta=False)


def _unique_index(part, partition_info=None):
    if not part.index.is_unique:
        where = f"partition {partition_info['number']}" if partition_info else "a partition"
        raise ValueError(f"tav.dask: the input's index repeats values in {where}: name a key "
                         f"column (key=...) or give a frame whose index tells the rows apart")
    return part


def _by_key(part, key):
    return part.set_index(key)


def _indexed(ddf, key):
    """ddf with an index that tells its rows apart: the key column; the
    input's own index when its partitions are known to hold disjoint
    ranges (each is checked to have no repeat); else the row numbers."""
    if key is not None:
        return ddf.map_partitions(_by_key, key, meta=ddf._meta.set_index(key))
    if ddf.known_divisions:
        return ddf.map_partitions(_unique_index, meta=ddf._meta)
    return _numbered(ddf)


# ---- shuffles ----------------------------------------------------------------
# In sky order or zone by zone, the positions alone travel: each row's
# (partition, place, ra, dec) go to the partition of its part of the sky,
# are matched there, and the matches (fewer than the rows, and numbers
# only) come back to the row's own partition, which joins them to its rows
# in input order.  The rows, whatever their columns, never move.

def _cell_partition(n_out):
    """Sky cell -> one of n_out partitions: contiguous runs of cells of
    about equal area."""
    edges = np.arange(_NBANDS + 1) * _BAND_DEG - 90.0
    area = np.repeat(np.diff(np.sin(np.radians(edges))) / _RA_CELLS, _RA_CELLS)
    mid = (np.cumsum(area) - area / 2) / area.sum()
    return np.minimum((mid * n_out).astype(np.int64), n_out - 1)


def _positions(part, ra, dec, route, partition_info=None):
    i = partition_info["number"] if partition_info else 0
    r, d = _degrees(part[ra]), _degrees(part[dec])
    n = len(part)
    if route[0] == "sky":
        cell = sky_cell(r, d)
        target = route[1][np.maximum(cell, 0)]
    else:
        band_zone, per_zone = route[1], route[2]
        band = _bands_of(d)
        zone = band_zone[np.maximum(band, 0)]
        # a zone's rows go to its per_zone partitions in turn
        target = zone * per_zone + (np.arange(n) + i) % per_zone
    return pd.DataFrame({"_src": np.full(n, i, dtype=np.int32), "_at": np.arange(n, dtype=np.int32),
                         "ra": r, "dec": d, _PART: target.astype(np.int64)})


_POSITIONS = pd.DataFrame({"_src": np.array([], np.int32), "_at": np.array([], np.int32),
                           "ra": np.array([], np.float64), "dec": np.array([], np.float64),
                           "_partitions": np.array([], np.int64)})


def _match_positions(pos, specs, per_spec, partition_info=None):
    """The matches of moved positions: the row's (partition, place) as
    _partitions and _at, then the star's columns."""
    i = partition_info["number"] if partition_info else 0
    spec = specs[min(i // per_spec, len(specs) - 1)]
    if len(pos):
        # in sky order within the partition, for the region cache
        pos = pos.iloc[np.argsort(sky_cell(pos["ra"].to_numpy(), pos["dec"].to_numpy()), kind="stable")]
    cols = _matched_columns(pos["ra"].to_numpy(), pos["dec"].to_numpy(), spec)
    rows = cols["index"]
    right = _table.frame(cols, _table.MATCH[1:])
    right.columns = [spec["names"][c] for c in right.columns]
    right.insert(0, _PART, pos["_src"].to_numpy()[rows].astype(np.int64))
    right.insert(1, "_at", pos["_at"].to_numpy()[rows])
    return right


def _join(part, back):
    """A partition's rows joined to their matches, in input order (a row's
    matches nearest first, as they were found)."""
    back = back.iloc[np.argsort(back["_at"].to_numpy(), kind="stable")]
    left = part.iloc[back["_at"].to_numpy()]
    right = back.drop(columns=[_PART, "_at"])
    right.index = left.index
    return pd.concat([left, right], axis=1)


def _moved(ddf, ra, dec, route, n_out, specs, per_spec, meta, place=None):
    """ddf matched by moving its positions (see above); place: the workers
    of each spec's partitions."""
    import dask
    from dask.dataframe.shuffle import rearrange_by_column
    pos = ddf.map_partitions(_positions, ra, dec, route, meta=_POSITIONS)
    there = rearrange_by_column(pos, _PART, npartitions=n_out, shuffle="tasks")
    names = specs[0]["names"]
    star_meta = meta[[names[c] for c in names]]
    mmeta = pd.concat([_POSITIONS[[_PART, "_at"]], star_meta.reset_index(drop=True)], axis=1)
    if place is None:
        matched = there.map_partitions(_match_positions, specs, per_spec, meta=mmeta)
    else:
        # Each zone's partitions are matched on its workers and nowhere
        # else: another worker lacks its band directories.
        with dask.annotate(workers=lambda k: place[min(k[1] // per_spec, len(place) - 1)],
                           allow_other_workers=False):
            matched = there.map_partitions(_match_positions, specs, per_spec, meta=mmeta)
    back = rearrange_by_column(matched, _PART, npartitions=ddf.npartitions, shuffle="tasks")
    return ddf.map_partitions(_join, back, meta=meta, align_dataframes=False)


# ---- the cross-match ---------------------------------------------------------

def _decoded_bytes(described):
    """What the cache holds of the whole catalogue: a little more than its
    region files (about 6 % and 1 KiB a region)."""
    return described["region_bytes"] * 17 // 16 + 1024 * described["regions"]


def _zone_workers(client):
    """The workers in zone order: by name (dask worker --name; numbers in
    numeric order), then address."""
    info = client.scheduler_info()["workers"]

    def order(addr):
        name = info[addr].get("name", addr)
        text = str(name)
        return (0, int(text), addr) if text.isdigit() else (1, text, addr)
    return sorted(info, key=order)


def _check_cluster(client, key, wants):
    """CatalogueMismatch naming every worker whose catalogue is not the
    client's (wants: worker -> the identity it must have), or that cannot
    open it."""
    workers = list(wants)
    bands = {w: _bands_wanted(wants[w]) for w in workers}
    # One call per distinct set of bands (one for the replicated mode).
    got = {}
    for b in {tuple(v) if v is not None else None for v in bands.values()}:
        ws = [w for w in workers if (tuple(bands[w]) if bands[w] is not None else None) == b]
        got.update(client.run(_worker_identity, key, None if b is None else list(b), workers=ws,
                              on_error="return"))
    bad = []
    for w in sorted(got):
        mine = got[w]
        if isinstance(mine, BaseException):
            bad.append(f"{w}: {type(mine).__name__}: {mine}")
        elif not _same(mine, wants[w]):
            bad.append(f"{w}: {_differences(mine, wants[w])}")
    if bad:
        raise CatalogueMismatch(
            f"tav.dask: the catalogue {key[0]} on {len(bad)} of {len(got)} Dask workers is not the "
            f"client's: " + " | ".join(bad))


def _plan(client, path, tables, radius_arcsec):
    """The aligned mode's (workers in zone order, the workers of each zone,
    the band directories each zone needs, the identity it must have)."""
    if client is None:
        raise ValueError("tav.dask: mode='aligned' needs a dask.distributed client (a worker a zone)")
    workers = _zone_workers(client)
    if not workers:
        raise ValueError("tav.dask: mode='aligned' found no worker")
    # One zone a worker, up to the 24 bands; beyond, the workers in turn
    # share the zones (worker i serves zone i * nz // len(workers)).
    nz = min(len(workers), _NBANDS)
    group = [[w for i, w in enumerate(workers) if i * nz // len(workers) == z] for z in range(nz)]
    needs = [[_BAND_NAMES[b] for b in _needed_bands(lo, hi, radius_arcsec / 3600.0)]
             for lo, hi in _zone_bands(nz)]
    wants = [_band_identity(path, tables, bands) for bands in needs]
    return workers, group, needs, wants


def _paths(catalogue):
    from . import Catalogue
    if isinstance(catalogue, Catalogue):
        return os.path.abspath(catalogue.path), catalogue._tables
    return os.path.abspath(_args.path_text(catalogue, "catalogue")), None


def check_workers(catalogue, radius=None, mode="replicated"):
    """Checks every worker of the current dask.distributed client before a
    job: that it imports tav (WorkerError) and sees the client's catalogue
    (CatalogueMismatch naming every worker that does not, and what
    differs).  mode "aligned" (with the radius of the jobs to come) checks
    each worker for the band directories its zone needs only.  The jobs
    check each worker in their tasks anyway; this names them all at once.
    Returns the workers' addresses."""
    client = _client()
    if client is None:
        raise ValueError("tav.dask.check_workers needs a dask.distributed client")
    path, tables = _paths(catalogue)
    whole = _identity_of((path, 0, tables))
    _check_workers(client)
    if mode == "aligned":
        if radius is None:
            raise ValueError("tav.dask.check_workers: mode='aligned' needs the radius of the jobs")
        _, group, _, wants = _plan(client, path, tables, float(_args.match_radius(radius, 1)[0]))
        want_of = {w: wants[z] for z, g in enumerate(group) for w in g}
    elif mode == "replicated":
        want_of = {w: whole for w in client.scheduler_info()["workers"]}
    else:
        raise ValueError(f"mode must be 'replicated' or 'aligned': {mode!r}")
    _check_cluster(client, (path, 0, tables), want_of)
    return sorted(want_of)


def _prepare(ddf, catalogue, radius, ra="ra", dec="dec", best=True, threads=1, mag=None, cache=None,
             suffix="_tav", order="auto", mode="replicated", on_damaged="raise", key=None):
    """(the lazy matched frame, what the manifest says of the job)."""
    import dask
    if ra not in ddf.columns or dec not in ddf.columns:
        raise ValueError(f"the frame has no columns {ra!r} and {dec!r}: {list(ddf.columns)}")
    if on_damaged not in ("raise", "warn"):
        raise ValueError(f"on_damaged must be 'raise' or 'warn': {on_damaged!r}")
    if order not in ("auto", "sky", "input"):
        raise ValueError(f"order must be 'auto', 'sky' or 'input': {order!r}")
    if mode not in ("replicated", "aligned"):
        raise ValueError(f"mode must be 'replicated' or 'aligned': {mode!r}")
    if key is not None and key not in ddf.columns:
        raise ValueError(f"tav.dask: the input has no key column {key!r} (its columns: "
                         f"{list(ddf.columns)}): name a column that tells the rows apart, or leave "
                         f"key=None to number the rows 0 .. N-1 across the partitions")
    radius_arcsec = float(_args.match_radius(radius, 1, stacklevel=5)[0])
    _args.magnitudes(mag)
    _args.threads_value(threads)
    from . import Catalogue
    path, tables = _paths(catalogue)
    if isinstance(catalogue, Catalogue) and cache is None:
        cache = catalogue._cache
    elif cache is None:
        cache = "auto"
    # Opened here too: a missing or damaged catalogue fails now, not in the
    # middle of the computation; and the client's identity is the one every
    # worker must have.
    probe = (path, 0, tables)
    whole = _identity_of(probe)
    described = whole["describe"]
    has_sources = _catalogue(probe).has_source_ids
    # "auto": each worker process works out the library's default for its
    # own memory; the client's own figure decides the order of the rows.
    cache_bytes = _args.cache_bytes(cache)
    ckey = (path, cache_bytes, tables)
    budget = _tav.default_cache_bytes(path, tables) if cache_bytes == "auto" else cache_bytes

    client = _client()
    if mode == "aligned":
        workers, group, needs, wants = _plan(client, path, tables, radius_arcsec)
    if client is not None:
        # Each task checks its worker's catalogue (a look at every worker
        # first would cost every job a round of describe() before any row
        # is matched; check_workers() does it on demand).
        _check_workers(client)

    cols = [c for c in _table.MATCH[1:] if c != "source_id" or has_sources]
    names, renames = _names(ddf.columns, cols, suffix)
    if renames:
        ddf = ddf.rename(columns=renames)
        ra, dec = renames.get(ra, ra), renames.get(dec, dec)
        key = renames.get(key, key)
    ddf = _indexed(ddf, key)
    meta = _meta(ddf._meta, names)
    spec = {"cat": ckey, "radius": radius_arcsec, "ra": ra, "dec": dec, "best": best,
            "threads": threads, "mag": mag, "names": names, "on_damaged": on_damaged, "want": whole}
    job = {"catalogue": path, "fingerprint": whole["fingerprint"], "radius_arcsec": radius_arcsec,
           "best": bool(best), "mode": mode, "cache": cache_bytes}

    if mode == "aligned":
        # A partition for each thread of a zone's workers: fewer, larger
        # pieces cost the shuffle less than one a partition of the input.
        threads_of = {w: v.get("nthreads", 1) for w, v in client.scheduler_info()["workers"].items()}
        per_zone = max(sum(threads_of[w] for w in g) for g in group)
        nz = len(group)
        band_zone = np.zeros(_NBANDS, dtype=np.int64)
        for z, (lo, hi) in enumerate(_zone_bands(nz)):
            band_zone[lo:hi] = z
        # (a zone's cache holds what its rows read: its own bands)
        specs = [dict(spec, want=w) for w in wants]
        out = _moved(ddf, ra, dec, ("zone", band_zone, per_zone), nz * per_zone, specs, per_zone, meta,
                     place=group)
        job["zones"] = [{"workers": g, "needs": b} for g, b in zip(group, needs)]
        return out, job

    sky = order == "sky" or (order == "auto" and budget < _decoded_bytes(described))
    job["order"] = "sky" if sky else "input"
    if sky:
        n = ddf.npartitions
        if client is not None:
            n = max(1, sum(v.get("nthreads", 1) for v in client.scheduler_info()["workers"].values()))
        return _moved(ddf, ra, dec, ("sky", _cell_partition(n)), n, [spec], n, meta), job
    return ddf.map_partitions(_match_partition, spec, meta=meta, align_dataframes=False), job


def crossmatch(ddf, catalogue, radius, ra="ra", dec="dec", best=True, threads=1, mag=None,
               cache=None, suffix="_tav", order="auto", mode="replicated", on_damaged="raise",
               key=None):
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
    cache: each worker's region cache (see Catalogue); None (the
    default): that of the Catalogue given, else "auto", the library's,
    which each worker works out for its own memory (enough for the whole
    catalogue, up to a share of the memory).

    order: "input" matches each partition where it is; "sky" first
    shuffles the rows by sky cell (7.5 by 7.5 degrees), so that each
    partition reads a part of the catalogue; "auto" (the default) does so
    only when the cache cannot hold the catalogue's region files.
    mode: "replicated" (every worker holds the whole catalogue) or
    "aligned": the workers of the distributed client, in the order of
    their names (dask worker --name), own the zones(n) of declination
    bands, n = the number of workers up to 24 (beyond, consecutive workers
    share a zone); a worker needs only the band directories of its zone
    and those within the radius of its edges, and each row is shuffled to
    a worker of its band's zone.
    on_damaged: "raise" (the default) fails the job at a damaged or
    missing region file, since its matches would be incomplete; "warn"
    matches without it, and the CatalogueWarning reaches the client.
    key: a column that tells the input rows apart, which becomes the
    result's index.  None (the default): the input's index when its
    partitions hold known, disjoint ranges of it (a partition with a
    repeated value fails), else the rows numbered 0 .. N-1 across the
    partitions in order (index "row"; dd.read_csv restarts its index in
    every file), a named input index kept as a column.

    With a dask.distributed client, every worker is first asked whether it
    can import tav (WorkerError names those that cannot).  Each task
    checks that its worker's catalogue is the client's (its fingerprint;
    in the aligned mode the region tables and the band directories of the
    zone): CatalogueMismatch fails the job, naming the worker and what
    differs.  check_workers() asks every worker at once.

    Returns a lazy DataFrame: each input row joined to its match (several
    rows for one input row with best=False; rows without a star within
    the radius left out), with the input's columns, then the star's
    columns as in Catalogue.crossmatch (id, region, star, ra, dec,
    pos_err, mag, mag_err, band, class, plate, epoch, multiple; source_id
    after id when the catalogue has a source map) and sep (arcsec).  A star
    column whose name the input already has gets ``suffix`` ("ra_tav"); an
    input column that has a star column's final name (an input "ra_tav")
    becomes "ra_tav_1", with a warning.  Units as in Catalogue.crossmatch:
    deg, arcsec, mag, yr.  The rows keep their partitions and their order
    in every mode: only their positions and matches travel.
    """
    return _prepare(ddf, catalogue, radius, ra, dec, best, threads, mag, cache, suffix, order,
                    mode, on_damaged, key)[0]


# ---- output that is whole or absent --------------------------------------------

_MANIFEST = "_tav_manifest.json"
_FORMATS = {"csv": ",", "tsv": "\t"}
# Parts being written in this process, by job: a failed job waits for them
# before it removes its temporaries (the threads scheduler runs on after a
# task has failed).
_writing = {}
_writing_cv = threading.Condition()


def _final_name(i, width, fmt):
    return f"part-{i:0{width}d}.{fmt}"


def _temp_name(final, token):
    return f".{final}.{token}.tmp"


def _remove(path):
    try:
        os.unlink(path)
    except FileNotFoundError:
        pass


def _write_part(df, directory, i, width, fmt, token):
    """Writes one partition under a temporary name: (temporary, final, rows)."""
    with _writing_cv:
        _writing[token] = _writing.get(token, 0) + 1
    final = _final_name(i, width, fmt)
    tmp = os.path.join(directory, _temp_name(final, token))
    try:
        with open(tmp, "x", encoding="utf-8", newline="") as f:
            df.to_csv(f, sep=_FORMATS[fmt], index=True, index_label=df.index.name or "row")
            f.flush()
            os.fsync(f.fileno())
    except BaseException:
        _remove(tmp)
        raise
    finally:
        with _writing_cv:
            _writing[token] -= 1
            _writing_cv.notify_all()
    return tmp, final, len(df)


def _commit(written, directory, token, job):
    """Renames every part to its final name, then writes the manifest (last:
    its presence says the output is whole).  A failure undoes the renames."""
    done = []
    try:
        for tmp, final, _ in written:
            target = os.path.join(directory, final)
            if os.path.lexists(target):
                raise FileExistsError(f"tav.dask: {target} appeared during the job")
            os.rename(tmp, target)
            done.append(target)
        manifest = dict(job, files=[{"name": final, "rows": rows} for _, final, rows in written],
                        rows=sum(r for _, _, r in written))
        tmp = os.path.join(directory, _temp_name(_MANIFEST, token))
        with open(tmp, "x", encoding="utf-8") as f:
            json.dump(manifest, f, indent=1)
            f.write("\n")
            f.flush()
            os.fsync(f.fileno())
        os.rename(tmp, os.path.join(directory, _MANIFEST))
        return manifest
    except BaseException:
        for target in done:
            _remove(target)
        _cleanup(directory, token)
        raise


def _cleanup(directory, token):
    """Removes this job's temporaries (their names carry its token), once the
    parts this process is writing for it are done."""
    with _writing_cv:
        _writing_cv.wait_for(lambda: not _writing.get(token), timeout=120)
        _writing.pop(token, None)
    try:
        names = os.listdir(directory)
    except FileNotFoundError:
        return
    for name in names:
        if name.startswith(".") and name.endswith(f".{token}.tmp"):
            _remove(os.path.join(directory, name))


def _start(directory, fmt, width, nparts):
    """Refuses a directory that holds a manifest or a part's name; makes it."""
    os.makedirs(directory, exist_ok=True)
    taken = set(os.listdir(directory))
    clash = [n for n in [_MANIFEST] + [_final_name(i, width, fmt) for i in range(nparts)] if n in taken]
    if clash:
        raise FileExistsError(f"tav.dask: {directory} already holds {clash[0]} (the output of an "
                              f"earlier job?): remove it or write elsewhere")


def crossmatch_to(ddf, catalogue, radius, path, format="csv", **options):
    """Cross-matches as crossmatch() (the same options) and writes the
    result as one file per partition into the directory ``path``, whole or
    not at all: each partition is written under a temporary name in that
    directory; only when every partition has succeeded are they renamed
    (part-00000.csv, ...) and the manifest _tav_manifest.json written,
    last, listing the files and their row counts.  A failed job leaves no
    file under a final name and removes its temporaries (only the files it
    created), then raises the failure.  The workers must see the directory
    at that path (a shared file system); it may exist, but must not hold a
    manifest or a part's name.

    format: "csv" or "tsv"; the first column is the index (the key, or
    "row": the input row from 0).  Returns the manifest (a dict).
    """
    import dask
    if format not in _FORMATS:
        raise ValueError(f"format must be one of {sorted(_FORMATS)}: {format!r}")
    out, job = _prepare(ddf, catalogue, radius, **options)
    directory = os.path.abspath(_args.path_text(path, "output"))
    nparts = out.npartitions
    width = max(5, len(str(nparts - 1)))
    token = uuid.uuid4().hex[:16]
    job = dict(job, format=format)
    client = _client()
    run = (lambda d: client.compute(d).result()) if client is not None else (lambda d: d.compute())
    run(dask.delayed(_start)(directory, format, width, nparts))
    written = [dask.delayed(_write_part)(p, directory, i, width, format, token)
               for i, p in enumerate(out.to_delayed())]
    if client is None:
        try:
            return dask.delayed(_commit)(written, directory, token, job).compute()
        except BaseException:
            _cleanup(directory, token)
            raise
    import distributed
    futures = client.compute(written)
    try:
        # Every part ended (written or failed) before anything is decided,
        # so that no part is still writing when the temporaries go.
        distributed.wait(futures)
        failed = [f for f in futures if f.status != "finished"]
        if failed:
            failed[0].result()  # raises the part's error
            raise RuntimeError("tav.dask: a part of the output was not written")
        return client.submit(_commit, futures, directory, token, job, pure=False).result()
    except BaseException:
        client.submit(_cleanup, directory, token, pure=False).result()
        raise
    finally:
        client.cancel(futures)
