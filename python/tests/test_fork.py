"""A fork while other threads search: the child is told, at once and
clearly, that the parent's handle is not its own, can open the catalogue
again, and never hangs (a handle's cache locks may be held at the fork by
threads the child does not have)."""

import os
import threading
import time

import numpy as np
from astropy import units as u

import tav

FORKS = 20
CHILD_SECONDS = 30


def child(sky, cat):
    # Exit codes: 0 as it should be, 2 the old handle worked, 3 no clear error.
    try:
        cat.cone(10.0, 20.0, 30)
        return 2
    except tav.CatalogueError as e:
        if "fork" not in str(e):
            return 3
    if cat.usable:
        return 3
    again = tav.Catalogue(sky)
    ok = len(again.crossmatch(np.array([10.0]), np.array([20.0]), 5 * u.arcsec)) >= 0 and \
        len(again.cone(10.0, 20.0, 30)) > 0
    del cat  # the parent's handle goes without closing it
    return 0 if ok else 4


def wait(pid):
    """The child's exit status; None (and the child killed) past the bound."""
    end = time.monotonic() + CHILD_SECONDS
    while time.monotonic() < end:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.01)
    os.kill(pid, 9)
    os.waitpid(pid, 0)
    return None


def test_fork_while_threads_match(sky):
    cat = tav.Catalogue(sky, cache="64MiB")
    rng = np.random.default_rng(2)
    ra, dec = rng.uniform(0, 360, 20_000), np.degrees(np.arcsin(rng.uniform(-1, 1, 20_000)))
    stop = threading.Event()
    runs = [0, 0]

    def work(k):
        while not stop.is_set():
            if k == 0:
                cat.crossmatch(ra, dec, 5 * u.arcsec, threads=2)
            else:
                cat.cones(ra[:200], dec[:200], 20)
            runs[k] += 1

    threads = [threading.Thread(target=work, args=(k,)) for k in (0, 1)]
    for t in threads:
        t.start()
    codes = []
    try:
        while min(runs) == 0:
            time.sleep(0.01)
        for _ in range(FORKS):
            pid = os.fork()
            if pid == 0:
                code = 5
                try:
                    code = child(sky, cat)
                finally:
                    os._exit(code)
            codes.append(wait(pid))
            time.sleep(0.02)
    finally:
        stop.set()
        for t in threads:
            t.join()
    assert codes == [0] * FORKS
    assert cat.usable and len(cat.cone(10.0, 20.0, 30)) > 0   # the parent's handle is untouched
