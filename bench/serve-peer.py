#!/usr/bin/python3
"""The cone-search service a user might deploy instead of tavserve: the stars
in memory in a scipy cKDTree, each answer a VOTable written by astropy,
served by the standard library's threaded HTTP server.

  serve-peer.py TRUTH PORT

TRUTH is the star list of `tavmake synth ... --truth FILE` (the same stars
as the catalogue tavserve serves).  Prints "serving TRUTH at URL" when
ready.
"""
import io
import sys
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import numpy as np
import pandas as pd
from astropy.io.votable.tree import Field, Info, Resource, Table, VOTableFile
from scipy.spatial import cKDTree


def load(path):
    t = pd.read_csv(path, sep=" ", header=None, usecols=[0, 1, 2, 3, 5],
                    names=["reg", "num", "ra", "dec", "mag"])
    ra, dec = np.radians(t["ra"].to_numpy()), np.radians(t["dec"].to_numpy())
    xyz = np.column_stack([np.cos(dec) * np.cos(ra), np.cos(dec) * np.sin(ra), np.sin(dec)])
    ids = t["reg"].to_numpy() * 100000 + t["num"].to_numpy()
    return cKDTree(xyz), xyz, ids, t["ra"].to_numpy(), t["dec"].to_numpy(), t["mag"].to_numpy()


TREE, XYZ, IDS, RA, DEC, MAG = load(sys.argv[1])


def votable(rows_id, rows_ra, rows_dec, rows_mag, rows_dist):
    v = VOTableFile()
    res = Resource(type="results")
    v.resources.append(res)
    res.infos.append(Info(name="QUERY_STATUS", value="OK"))
    t = Table(v, name="results")
    res.tables.append(t)
    t.fields.extend([
        Field(v, name="id", datatype="char", arraysize="10", ucd="ID_MAIN"),
        Field(v, name="ra", datatype="double", unit="deg", ucd="POS_EQ_RA_MAIN"),
        Field(v, name="dec", datatype="double", unit="deg", ucd="POS_EQ_DEC_MAIN"),
        Field(v, name="mag", datatype="float", unit="mag"),
        Field(v, name="dist", datatype="double", unit="arcmin"),
    ])
    t.create_arrays(len(rows_id))
    for i in range(len(rows_id)):
        t.array[i] = ("%010d" % rows_id[i], rows_ra[i], rows_dec[i], rows_mag[i], rows_dist[i])
    out = io.BytesIO()
    v.to_xml(out)
    return out.getvalue()


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, ctype, body):
        self.send_response(status)
        self.send_header("Content-Type", ctype)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):
        u = urllib.parse.urlsplit(self.path)
        if u.path == "/health":
            return self.send(200, "text/plain", b"ok\n")
        if u.path != "/scs":
            return self.send(404, "text/plain", b"not found\n")
        q = urllib.parse.parse_qs(u.query)
        try:
            ra, dec, sr = (float(q[k][0]) for k in ("RA", "DEC", "SR"))
        except (KeyError, ValueError):
            return self.send(400, "text/plain", b"RA, DEC and SR are needed\n")
        r, d = np.radians(ra), np.radians(dec)
        c = np.array([np.cos(d) * np.cos(r), np.cos(d) * np.sin(r), np.sin(d)])
        idx = np.array(TREE.query_ball_point(c, 2 * np.sin(np.radians(sr) / 2)), dtype=int)
        dist = np.degrees(2 * np.arcsin(np.linalg.norm(XYZ[idx] - c, axis=1) / 2)) * 60
        order = np.argsort(dist, kind="stable")
        idx, dist = idx[order], dist[order]
        self.send(200, "text/xml", votable(IDS[idx], RA[idx], DEC[idx], MAG[idx], dist))


srv = ThreadingHTTPServer(("127.0.0.1", int(sys.argv[2])), Handler)
srv.daemon_threads = True
print("serving %s at http://127.0.0.1:%d/" % (sys.argv[1], srv.server_address[1]), flush=True)
srv.serve_forever()
