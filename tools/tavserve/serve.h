// tavserve: a catalogue directory served over HTTP as a cone-search
// service and a web page.  The catalogue is opened once with the library;
// every search is a query of the worker thread's own, built from validated
// numbers, and its stars are written as VOTable, CSV, TSV or HTML.
#ifndef TAVSERVE_H
#define TAVSERVE_H

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "tav/tav.h"
#include "tavconv.h"

// What the command line set; fixed before the first request.
struct srv_conf {
  std::string cat;       // the catalogue directory (TAVDAT)
  std::string tables;    // where regions.bin lies (TAVBIN)
  const tav_catalogue *catalogue = nullptr;  // opened at start, shared by the workers
  size_t cache_bytes = 0; // the region cache's budget
  std::string bind = "127.0.0.1";
  int port = 8080;
  int max_records = 10000;
  double max_radius = 10; // degrees
  int workers = 4;       // threads of the pool, and so concurrent searches
  int timeout = 10;      // seconds a search may run
  int idle = 10;         // seconds a connection may stay silent
  int head_timeout = 5;  // seconds a request head may take to arrive whole
  int max_conn = 1024;   // connections at once
  int per_address = 32;  // connections at once from one client address
  std::string public_url; // the clients' address of the service, or ""
};

// One search, every value checked.
struct srv_search {
  int by_id = 0;         // 1: identifier look-up
  double ra = 0, dec = 0; // degrees, ra in [0, 360)
  double r_amin = 0;     // radius, arcmin
  int reg = 0, num = 0;  // identifier
  std::string source;    // or the imported table's identifier (a source map)
  int has_mag = 0;
  double mag_lo = -INFINITY, mag_hi = INFINITY;
  int sort_col = 11, sort_dir = 1;
  int limit = 0;         // stars wanted (MAXREC within --max-records)
  int verb = 2;
};

// What a search found: the stars, and whether more lay in the cone.
struct srv_result {
  conv_query q;
  int overflow = 0;
  int damaged = 0;       // region files of the cone that could not be read
};

using srv_args = std::vector<std::pair<std::string, std::string>>;

enum srv_fmt { fmt_votable, fmt_csv, fmt_tsv, fmt_metadata };

// params.cpp: request values.  Each returns 1, or 0 with the reason in err.
int get_num(const std::string &text, double *v);
// Magnitude limits, each empty (no limit) or any finite number; who names
// the two in the message.
int get_mags(const std::string &lo, const std::string &hi, const char *who, srv_search *s,
             std::string *err);
int find_arg(const srv_args &a, const char *name, std::string *v, std::string *err);
int sort_by_name(const std::string &name, int *col, int *dir);
const char *sort_name(int col);
int scs_params(const srv_conf &c, const srv_args &a, srv_search *s, int *fmt, std::string *err);
// The checks of a cone that every way of asking shares: the position on
// the sky (RA wrapped into [0, 360), -0 as 0), the radius (named as the
// request names it) within the service's bound.
int check_cone(const srv_conf &c, srv_search *s, const char *radius, std::string *err);
double wrap_ra(double ra);
int id_params(const srv_conf &c, const std::string &id, const srv_args &a, srv_search *s,
              int *fmt, std::string *err);
// 1 when id has the form of a TAV identifier (digits, a dash, digits).
int tav_id_form(const std::string &id);
// A look-up by the identifier of the imported table (the catalogue's
// source map): at most 255 bytes, no control character.
int source_params(const srv_conf &c, const std::string &id, const srv_args &a, srv_search *s,
                  int *fmt, std::string *err);

// search.cpp: one search with the worker thread's query; 1, or 0 with the
// reason in err (never a server path).
int run_search(const srv_conf &c, const srv_search &s, srv_result *r, std::string *err);

// scsvot.cpp: the cone-search documents.
// The warning of an answer that lacks the stars of a damaged region file.
extern const char damaged_text[];
std::string vot_result(const srv_search &s, const srv_result &r);
std::string vot_error(const std::string &reason);
std::string vot_metadata(int verb);
std::string capabilities(const std::string &base, const srv_conf &c);
std::string table_text(const srv_result &r, char sep);

// position.cpp: a position typed by a person; 1 with ra and dec in degrees
// (0 <= ra <= 360), or 0 with what was not understood in err.
int parse_position(const std::string &text, double *ra, double *dec, std::string *err);

// page.cpp: the web page; *status receives the HTTP status.
std::string web_page(const srv_conf &c, const srv_args &a, int *status);

#endif
