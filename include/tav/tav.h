/* libtav: searches of the TAV catalogue from any program.
 *
 * A catalogue is opened once (tav_open) and shared by every thread of the
 * process: nothing about it changes after the open, and its region cache
 * has its own lock.  Each thread searches through its own query
 * (tav_query_new), sets what it asks for with the tav_set_* calls and runs
 * it: the stars found are handed one by one to a row sink.  Every call
 * that can fail returns a status (TAV_OK is 0) and leaves its message in
 * the handle it was given; nothing in the library prints, ends the process
 * or reads the environment.
 *
 * Units: positions in degrees (J2000), radii and distances in arcminutes,
 * position errors in arcseconds, magnitudes in magnitudes, position angles
 * in degrees from north through east, epochs in years.
 *
 * The header is C and C++; the library is built from C++17. */
#ifndef TAV_TAV_H
#define TAV_TAV_H

#include <stddef.h>
#include <stdint.h>

/* TAV_VERSION_MAJOR, _MINOR, _PATCH and TAV_VERSION_STRING, written by the
 * build from the project's one version number. */
#include "tav/version.h"

/* What the shared library exports: the calls of this header, nothing else
 * (the library is built with hidden visibility and a version script). */
#if (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define TAV_API __attribute__((visibility("default")))
#else
#define TAV_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The ABI.  libtav.so.N carries the major version N, which changes only
 * when a program built against an earlier header could break: a call
 * removed or changed in meaning, a field moved.  Within a major version
 * calls and enum values are only added, and the structs a program
 * allocates (tav_options, tav_match_options, tav_counts, tav_cache_stats)
 * grow only at their end: each carries or is given its size, which their
 * _init functions (inline below) set from the program's own header.  The
 * structs the library hands over (tav_star, tav_match) also grow only at
 * their end. */

/* "1.0.0": the version of the library the program runs with (which may be
 * newer than TAV_VERSION_STRING, the header's). */
TAV_API const char *tav_version(void);

/* ---- status codes ------------------------------------------------------ */
enum tav_status {
  TAV_OK = 0,
  TAV_ERROR = 1,    /* anything not listed below */
  TAV_NOTFOUND = 2, /* a catalogue or table that is not there; a star that is not */
  TAV_DAMAGED = 3,  /* a region table that no catalogue can be */
  TAV_IO = 4,       /* a read that failed; the search stopped there */
  TAV_RANGE = 5,    /* a parameter out of its range */
  TAV_TIMEOUT = 6,  /* the query's deadline passed; the search stopped there */
  TAV_NOMEM = 7,
  TAV_STOPPED = 8   /* the row sink asked to stop */
};
/* A short English name of a status ("ok", "not found", ...), never NULL. */
TAV_API const char *tav_status_name(int status);

/* ---- the star ----------------------------------------------------------- */
/* Column numbers, for sorting: those of tav's -s. */
enum tav_column {
  TAV_COL_NONE = 0,
  TAV_COL_ID = 1,
  TAV_COL_RA = 2,
  TAV_COL_DEC = 3,
  TAV_COL_POS_ERR = 4,
  TAV_COL_MAG = 5,
  TAV_COL_MAG_ERR = 6,
  TAV_COL_BAND = 7,
  TAV_COL_CLASS = 8,
  TAV_COL_PLATE = 9,
  TAV_COL_MULTIPLE = 10,
  TAV_COL_DIST = 11,
  TAV_COL_PA = 12,
  TAV_COL_EPOCH = 13
};

/* One star as the catalogue stores it, every value as decoded from the
 * packed record in double precision (tav prints them rounded to single
 * precision).  Valid during the sink call only; copy what is kept. */
typedef struct tav_star {
  int32_t region;     /* identifier, first half: the region number */
  int32_t number;     /* identifier, second half: the star within the region */
  double ra;          /* degrees, 0 <= ra < 360 */
  double dec;         /* degrees */
  double pos_err;     /* arcsec */
  double mag;         /* magnitudes */
  double mag_err;     /* magnitudes */
  int band;           /* emulsion band code; -1 for a code no band has */
  int cls;            /* 0 star, 3 non-stellar */
  char plate[5];      /* up to 4 characters and a NUL; "" when none */
  char multiple;      /* 'T' or 'F' */
  double epoch;       /* plate epoch, years; NaN when the region gives none */
  double dist;        /* arcmin from the centre; 0 for identifier queries */
  double pa;          /* degrees from north through east, exact (a centre on a pole:
                         along its own meridian, as astropy gives it); 0 for
                         identifier queries */
  const char *source_id; /* the importer's own identifier (a source map
                            beside the catalogue), NULL when there is none */
} tav_star;

/* Writes "RRRRR-NNNNN" and a NUL into buf (at least 12 bytes); returns buf.
 * This is the spelling every table of the companion programs uses. */
TAV_API char *tav_star_id(const tav_star *star, char *buf);
/* Reads an identifier as "R-N" (1 to 5 digits each, as tav -g takes it) or
 * as the ten digits tav prints ("0570800236"); nothing else around it.
 * The region is 1 to 99999, the star 0 to 99999 (0: the whole region).
 * TAV_OK, or TAV_RANGE for any other text. */
TAV_API int tav_parse_star_id(const char *text, int *region, int *number);

/* Reads a size in bytes: a whole number and an optional unit, in any
 * case.  K, M, G, KiB, MiB and GiB are binary (2^10, 2^20, 2^30); kB, MB
 * and GB are decimal (10^3, 10^6, 10^9); B or none, bytes.  TAV_OK, or
 * TAV_RANGE for any other text or a size beyond 2^53. */
TAV_API int tav_parse_size(const char *text, uint64_t *bytes);

/* The one rule for clashing column names in an output table: a name not
 * in taken is kept; a taken one becomes name_1, or name_2, ..., the first
 * that is free.  Programs pass their own columns (and the names already
 * given) as taken, so theirs never change.  Writes a NUL-terminated name
 * into buf; TAV_RANGE when it does not fit in size bytes. */
TAV_API int tav_column_name(const char *name, const char *const *taken, size_t n_taken,
                            char *buf, size_t size);

/* Reads one angle as tav reads each half of a position: a decimal number
 * ("101.2871"), or two or three numbers, whole, minutes and seconds,
 * parted by blanks or colons ("06 45 08.92", "-16:42:58.0"); a sign before
 * the first (blanks may follow it) signs the whole angle.  Stricter than
 * tav's command line: nothing else in the text but blanks around it, no
 * exponent, minutes and seconds below 60, a fraction in the last part
 * only.  *value is in the text's own unit (hours or degrees: the caller
 * knows which), *parts (when not NULL) the count of numbers, 1 to 3.  The
 * same bits as tav's reading, whatever the locale.  TAV_OK or TAV_RANGE. */
int tav_parse_angle(const char *text, double *value, int *parts);

/* ---- the catalogue ------------------------------------------------------ */
typedef struct tav_catalogue tav_catalogue;

/* Notes of the open and of the searches that are not failures, for a
 * program to show when asked (tav -v): the byte-order conversions of the
 * Windows build's region tables. */
enum tav_note { TAV_NOTE_SWAP = 1, TAV_NOTE_BYTE_ORDER = 2 };
typedef void (*tav_note_fn)(void *user, int kind, const char *text);

/* What tav_open reads. */
enum tav_open_flag {
  /* ids.tsv is left unread: no source identifiers, and a damaged map is
   * no error (a program that never shows them, such as tav). */
  TAV_OPEN_NO_SOURCES = 1,
  /* The source map alone, for a program that reads what tav printed and
   * searches nothing: no region table is read, every search returns
   * TAV_ERROR, tav_source_id answers.  A directory without ids.tsv opens
   * as a catalogue without a map. */
  TAV_OPEN_SOURCES_ONLY = 2
};

typedef struct tav_options {
  /* The size of the struct as the program knows it: set by
   * tav_options_init, checked by tav_open. */
  size_t size;
  /* Where regions.bin and regions.ind lie; NULL: the catalogue directory. */
  const char *tables_dir;
  /* Bytes of decoded region files kept in memory for every thread of the
   * process; 0 (the default) keeps none and reads each file every time.
   * tav_default_cache_bytes gives room for the whole catalogue. */
  size_t cache_bytes;
  /* Called with the notes above (maybe from several threads, never at
   * once); NULL: none. */
  tav_note_fn note;
  void *note_user;
  unsigned flags; /* TAV_OPEN_*, 0 by default */
} tav_options;
/* The defaults for a struct of size bytes: tables in the catalogue
 * directory, no cache, no notes, no flags.  Call it as tav_options_init. */
TAV_API void tav_options_init_size(tav_options *opt, size_t size);
static inline void tav_options_init(tav_options *opt) { tav_options_init_size(opt, sizeof *opt); }

/* The cache_bytes a program takes when its user names none: room for the
 * whole catalogue under dir (the total size of its region files, an eighth
 * more and 4 KiB a region for what the cache keeps beside their records),
 * but at most a quarter of the machine's physical memory (1 GiB when the
 * system does not say).  A share for one process: several processes on
 * one machine may want less each.  Opens the catalogue (its tables in
 * tables_dir, NULL: under dir) and looks up the size of each region file
 * once.  TAV_OK with *bytes set, else tav_open's status (with *bytes 0:
 * tav_open itself then says why). */
TAV_API int tav_default_cache_bytes(const char *dir, const char *tables_dir, size_t *bytes);

/* Opens the catalogue whose region files lie under dir (band directories
 * N0000 ... S8230), loads its region tables and, when dir holds ids.tsv,
 * its source map (read whole, or with the index ids.idx beside it only
 * checked: its lines are then read when first asked for, and a line
 * spoilt since the index was written loses its region's lines from there
 * on instead of failing the open).  Always stores a handle in *cat (NULL only when no
 * memory at all was left); on failure the handle holds the message
 * (tav_catalogue_errmsg) and serves no search.  Either way it is given
 * back with tav_close.  opt NULL: the defaults.
 * Returns TAV_OK, TAV_NOTFOUND (a missing directory or table), TAV_DAMAGED
 * (a region table no catalogue can be, an index too large, a malformed
 * source map: the message names the file and the line), TAV_IO, TAV_NOMEM,
 * TAV_RANGE (options not set up by tav_options_init, or a newer header's
 * options asking for what this library lacks) or TAV_ERROR (a table that
 * is not a regular file, or cannot be opened).
 *
 * Messages, here and after a search, are plain sentences ("Not enough
 * memory") or, for a file the system refused, "<path>: <reason>"; they
 * carry no program's prefix. */
TAV_API int tav_open(const char *dir, const tav_options *opt, tav_catalogue **cat);
TAV_API void tav_close(tav_catalogue *cat);
/* The status and message of the open: TAV_OK and "" for a good one. */
TAV_API int tav_catalogue_status(const tav_catalogue *cat);
TAV_API const char *tav_catalogue_errmsg(const tav_catalogue *cat);
/* Regions in regions.bin, and whether a source map was found. */
TAV_API long tav_region_count(const tav_catalogue *cat);
TAV_API int tav_has_source_ids(const tav_catalogue *cat);
/* The importer's identifier of a star (the source map), NULL when the
 * catalogue has no map or the map no entry for the star.  Valid while the
 * catalogue is open. */
TAV_API const char *tav_source_id(const tav_catalogue *cat, int region, int number);
/* The longest identifier of the source map in bytes (at least 1), 0 when
 * there is no map: the width of a fixed-width column. */
TAV_API size_t tav_source_id_width(const tav_catalogue *cat);

/* ---- which catalogue it is --------------------------------------------- */
/* Bytes of the fingerprint's text with its NUL. */
#define TAV_FINGERPRINT_SIZE 65

/* What a handle sees of its catalogue, to tell whether two processes (or
 * two machines) search the same one, and if not, how they differ.  Taken
 * from the files as they are on the first call for the handle (which
 * opens every region file once and reads its header alone: some tens of
 * milliseconds for a whole sky), then kept. */
typedef struct tav_catalogue_info {
  long regions;           /* records of regions.bin */
  long region_files;      /* of their files, those that open as regular files */
  long missing;           /* regions whose file is not there or does not open */
  long damaged;           /* files whose header is refused or that are shorter
                             than the records their header counts */
  int first_missing;      /* the lowest region number missing, 0 when none */
  int first_damaged;      /* the lowest region number damaged, 0 when none */
  uint64_t region_bytes;  /* the region files' sizes, added up */
  uint64_t stars;         /* records the sound headers count, added up */
  uint64_t table_bytes;   /* regions.bin and regions.ind */
  uint64_t source_bytes;  /* ids.tsv, 0 when there is none */
  /* 64 lowercase hexadecimal digits and a NUL: a SHA-256 of the bytes of
   * both region tables, and for every region of regions.bin in its order,
   * whether its file opens, its size and its header's bytes, and of the
   * size of ids.tsv.  The same files give the same text on every host and
   * build, wherever the catalogue lies. */
  char fingerprint[TAV_FINGERPRINT_SIZE];
} tav_catalogue_info;
/* Fills the first size bytes of *info; call it as tav_describe.  TAV_OK;
 * TAV_ERROR for a catalogue whose open failed or that was opened
 * TAV_OPEN_SOURCES_ONLY (*info then all zero); TAV_IO when a region table
 * cannot be read again; TAV_NOMEM. */
TAV_API int tav_describe_size(const tav_catalogue *cat, tav_catalogue_info *info, size_t size);
static inline int tav_describe(const tav_catalogue *cat, tav_catalogue_info *info) {
  return tav_describe_size(cat, info, sizeof *info);
}
/* tav_describe's fingerprint alone, written with its NUL into buf (at
 * least TAV_FINGERPRINT_SIZE bytes: TAV_RANGE otherwise, buf untouched). */
TAV_API int tav_fingerprint(const tav_catalogue *cat, char *buf, size_t size);

/* The region cache: bytes held now, its budget, and lookups answered from
 * memory and from files since the open. */
typedef struct tav_cache_stats {
  size_t bytes, budget;
  uint64_t hits, misses;
} tav_cache_stats;
/* Fills the first size bytes of *st; call it as tav_cache_info. */
TAV_API void tav_cache_info_size(const tav_catalogue *cat, tav_cache_stats *st, size_t size);
static inline void tav_cache_info(const tav_catalogue *cat, tav_cache_stats *st) {
  tav_cache_info_size(cat, st, sizeof *st);
}

/* ---- the query ---------------------------------------------------------- */
typedef struct tav_query tav_query;

/* A new query on cat (which must stay open as long as the query lives),
 * set to the defaults: a cone of 10' at (0, +0), no inner radius, no
 * magnitude limit, unsorted, no limit, no deadline.  NULL without memory. */
TAV_API tav_query *tav_query_new(const tav_catalogue *cat);
TAV_API void tav_query_free(tav_query *q);
/* Back to the defaults (the callbacks stay). */
TAV_API void tav_query_reset(tav_query *q);

/* A position query: the centre and the outer radius (arcmin, 0 to 10800);
 * the inner radius goes back to 0.  TAV_RANGE for a position off the sky
 * or a radius out of range. */
TAV_API int tav_set_cone(tav_query *q, double ra, double dec, double radius);
/* The inner radius of an annulus (arcmin, 0 to the outer radius). */
TAV_API int tav_set_inner(tav_query *q, double inner);
/* An identifier query: a region (1 to 99999) and a star in it (1 to
 * 99999), or number 0 for every star of the region. */
TAV_API int tav_set_star(tav_query *q, int region, int number);
/* Magnitude limits, bounds included: a star is kept when lo <= mag <= hi,
 * its magnitude taken as stored (single precision).  -INFINITY and
 * INFINITY lift a limit (the default).  TAV_RANGE when lo > hi or NaN. */
TAV_API int tav_set_mag(tav_query *q, double lo, double hi);
/* Sorted output: a column (TAV_COL_*, 0 unsorted) and the direction.
 * Ties fall back on the identifier; stars without an epoch come last in
 * both directions of TAV_COL_EPOCH.  Sorting by distance or position
 * angle in an identifier query sorts by identifier. */
TAV_API int tav_set_sort(tav_query *q, int column, int descending);
/* At most limit stars (0: no limit).  Unsorted, the search stops after
 * the first limit stars found; sorted, the limit best are handed on.
 * Either way tav_complete tells whether any star was left out. */
TAV_API int tav_set_limit(tav_query *q, long limit);
/* A time limit in seconds for each run, checked before each region file
 * (so a run may pass it by the reading of one file); a negative value
 * lifts it (the default), as does INFINITY or any time too long for the
 * clock to count; 0 ends every run at once with TAV_TIMEOUT. */
TAV_API int tav_set_deadline(tav_query *q, double seconds);
/* The columns the sink reads, as a set of TAV_COLUMN(TAV_COL_...) bits, or
 * TAV_COLUMNS_ALL (the default, and what tav_query_reset gives back).  The
 * stars found are the same whatever the set.  Today only the distance and
 * the position angle are left out when not asked for: they hold NaN then,
 * and a cone decides which stars it holds without their arithmetic, most
 * of a large cone's cost.  A sorted column is computed all the same, and
 * tav's own arithmetic (TAV_COMPAT_TAV) computes every column.  Bits of
 * no column are taken as columns to come: TAV_COLUMNS_ALL & ~TAV_COLUMN(x)
 * asks for every column but x.  Returns TAV_OK. */
#define TAV_COLUMN(col) (1u << (col))
#define TAV_COLUMNS_ALL 0xffffffffu
TAV_API int tav_set_columns(tav_query *q, unsigned columns);

/* Region files that cannot be read (missing, not a regular file, a
 * refused header, fewer records than their header counts) do not stop a
 * search: each is handed to the warning callback with its path (for the
 * caller's log, not for a remote client) and a message, and the search
 * goes on.  The message is the whole line tav prints ("<path>: <reason>");
 * TAV_WARN_SHORT is not printed by tav. */
enum tav_warning {
  TAV_WARN_OPEN = 1,   /* the file cannot be opened or is not a regular file */
  TAV_WARN_HEADER = 2, /* its header was refused; no star of it is read */
  TAV_WARN_PATH = 3,   /* its path would be too long */
  TAV_WARN_SHORT = 4,  /* fewer records than the header counts: the rest is read */
  /* Not a damaged file: tav_crossmatch's rows fall in more region files
   * than the catalogue's cache holds (path: the catalogue directory). */
  TAV_WARN_CACHE = 5
};
typedef void (*tav_warning_fn)(void *user, int kind, const char *path, const char *message);
TAV_API void tav_set_warnings(tav_query *q, tav_warning_fn fn, void *user);

/* What tav -v shows of a search: each region file opened and each block
 * of records read; with the region cache, each region file served from
 * memory (TAV_TRACE_CACHED, with the bytes and records it holds; a file
 * the cache reads is a TAV_TRACE_FILE).  NULL: none (the default). */
enum tav_trace { TAV_TRACE_FILE = 1, TAV_TRACE_READ = 2, TAV_TRACE_CACHED = 3 };
typedef void (*tav_trace_fn)(void *user, int kind, const char *path, long bytes, int records);
TAV_API void tav_set_trace(tav_query *q, tav_trace_fn fn, void *user);

/* The rules of tav's printed output, for a program whose lines must be
 * tav's byte for byte (tav itself).  TAV_COMPAT_NONE (the default) is the
 * library's own: checked settings, full-precision angles, the sort above.
 * TAV_COMPAT_TAV:
 *  - tav_set_cone, tav_set_inner and tav_set_mag take the values as tav's
 *    command line reads them: any radii (an inner one above the outer
 *    finds nothing), limits in either order, a right ascension of 360 as
 *    it is; only a position off the sky is refused;
 *  - distances and position angles come from tav's own arithmetic, whose
 *    angles are those tav prints in whole degrees: 180 with the centre on
 *    the north pole, 0 on the south pole and for a star within 4e-7 rad
 *    of the centre;
 *  - sorting compares tav's printed values (single precision, a missing
 *    epoch as 2000), falls back on the identifier for columns 4 to 13 and
 *    otherwise keeps the star found first; with a limit the kept stars
 *    are tav's ranked list, which the rank trace below shows.
 * Set before the run; tav_query_reset keeps it.  TAV_RANGE for another
 * value. */
enum tav_compat { TAV_COMPAT_NONE = 0, TAV_COMPAT_TAV = 1 };
TAV_API int tav_set_compat(tav_query *q, int compat);
/* Under TAV_COMPAT_TAV, a sorted query with a limit calls fn for each
 * star that enters the ranked list, with the list after it entered, the
 * star that sorts last first (what tav -v+ prints).  NULL: none. */
typedef void (*tav_rank_fn)(void *user, const tav_star *entered, const tav_star *const *list,
                            size_t n);
TAV_API void tav_set_rank_trace(tav_query *q, tav_rank_fn fn, void *user);

/* The row sink: called for each star found, in the order found (unsorted)
 * or best first (sorted).  Returning non-zero stops the run, which then
 * returns TAV_STOPPED. */
typedef int (*tav_row_fn)(void *user, const tav_star *star);

/* Runs the query.  Returns TAV_OK, TAV_STOPPED, TAV_TIMEOUT, TAV_IO (a
 * region file whose read failed; the stars before were handed on),
 * TAV_NOMEM, or TAV_ERROR for a query on a catalogue whose open failed. */
TAV_API int tav_run(tav_query *q, tav_row_fn sink, void *user);
/* tav_set_cone then tav_run (the inner radius goes back to 0). */
TAV_API int tav_cone(tav_query *q, double ra, double dec, double radius, tav_row_fn sink,
                     void *user);
/* tav_set_star then tav_run. */
TAV_API int tav_lookup(tav_query *q, int region, int number, tav_row_fn sink, void *user);
/* The stars whose importer's identifier is source_id (the source map of
 * tav_has_source_ids), as one run under the query's magnitude limits,
 * sort, limit and deadline: TAV_NOTFOUND when there is no map or no such
 * star, TAV_ERROR on a catalogue whose open failed. */
TAV_API int tav_find_source(tav_query *q, const char *source_id, tav_row_fn sink, void *user);

/* After a run: its message ("" after TAV_OK), and its counts. */
TAV_API const char *tav_errmsg(const tav_query *q);
typedef struct tav_counts {
  long regions;  /* region files read */
  long tested;   /* records looked at (saturated at 2147483647) */
  long found;    /* stars that passed every test, the unhanded ones included */
  int complete;  /* 1 when every star found was handed on (none cut by the limit) */
  int damaged;   /* region files passed over or read short (warnings) */
} tav_counts;
/* Fills the first size bytes of *c; call it as tav_query_counts. */
TAV_API void tav_query_counts_size(const tav_query *q, tav_counts *c, size_t size);
static inline void tav_query_counts(const tav_query *q, tav_counts *c) {
  tav_query_counts_size(q, c, sizeof *c);
}
/* tav_query_counts' complete. */
TAV_API int tav_complete(const tav_query *q);

/* ---- the cross-match ---------------------------------------------------- */
/* One answer of a cross-match.  For a row without a star in its radius
 * (n_matches 0; handed on only with unmatched set) star is all zero. */
typedef struct tav_match {
  size_t index;       /* the input row, from 0 */
  int valid;          /* 0: the row's position is missing or off the sky */
  int n_matches;      /* stars within the row's radius */
  double sep_arcsec;  /* separation, arcsec, full precision */
  double pa;          /* position angle of the star from the row, degrees */
  tav_star star;      /* its dist (arcmin) and pa are the two above */
} tav_match;

typedef struct tav_match_options {
  size_t size;                 /* set by tav_match_options_init, checked */
  double radius_arcsec;        /* every row's radius, unless radii is given */
  const double *radii_arcsec;  /* one radius per row, or NULL */
  int best;                    /* 1: the nearest star of each row; 0: every star */
  int unmatched;               /* 1: rows without a star are handed on too */
  double mag_lo, mag_hi;       /* limits as tav_set_mag; +-INFINITY none */
  int threads;                 /* 0: one per core */
} tav_match_options;
/* The defaults (radius 1", the best star, no unmatched rows, no limits,
 * one thread per core) for a struct of size bytes; call it as
 * tav_match_options_init. */
TAV_API void tav_match_options_init_size(tav_match_options *opt, size_t size);
static inline void tav_match_options_init(tav_match_options *opt) {
  tav_match_options_init_size(opt, sizeof *opt);
}

/* Answers handed on in input order (a row's answers nearest first). */
typedef int (*tav_match_fn)(void *user, const tav_match *m);

/* Cross-matches n positions (degrees) against the catalogue of q, on
 * opt->threads threads over q's catalogue; q gives the warning callback
 * (called from one thread at a time, each damaged region once) and holds
 * the message.
 *
 * The rows are taken in windows of 2^19 (524,288) rows, and the rows of a
 * window are matched in the order of the regions that hold them, so that
 * each region file is read (or found in the cache) once for the window,
 * whatever the order of the input; the threads share a window out by
 * runs of whole regions.  Memory stays bounded for any n: two windows at
 * a time (the threads work one while the sink is handed the other), each
 * about 40 bytes a row and 128 bytes an answer it waits to hand on; after
 * a window of more than 2^20 answers the next one has fewer rows.  (A
 * single row's answers, nearest first, are held whole.)
 *
 * When the regions the rows fall in take more bytes of region files than
 * the catalogue's cache holds (tav_options.cache_bytes above 0), the
 * warning callback gets TAV_WARN_CACHE, once a call, at its end: "the rows
 * touch 3.2 GiB of region files, more than the 256 MiB cache: regions
 * will be read more than once" (sizes in B, KiB, MiB, GiB or TiB, with a
 * tenth when not whole).
 *
 * Returns TAV_OK, TAV_STOPPED, TAV_RANGE (a bad radius or option, options
 * not set up by tav_match_options_init), TAV_NOMEM, TAV_IO or TAV_ERROR;
 * after a failure, what was handed on is the answers of the first rows of
 * the input, up to a row before the one that failed. */
TAV_API int tav_crossmatch(tav_query *q, const double *ra, const double *dec, size_t n,
                           const tav_match_options *opt, tav_match_fn sink, void *user);

#ifdef __cplusplus
}
#endif

#endif
