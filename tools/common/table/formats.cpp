// The file-name endings of the table formats: one list, for the input a
// reader guesses and for the output a writer refuses when it is unknown.
#include <cstring>

#include "table/table.h"

namespace {

struct ending {
  const char *text;
  tab_format fmt;
  int gz;
  int output;  // the writers write it
};
// Longest first where one ends another (".fits.gz" before ".gz" never
// matters: a bare ".gz" is no table).
const ending endings[] = {
    {".csv", fmt_csv, 0, 1},      {".tsv", fmt_tsv, 0, 1},      {".tab", fmt_tsv, 0, 1},
    {".xml", fmt_votable, 0, 1},  {".vot", fmt_votable, 0, 1},  {".votable", fmt_votable, 0, 1},
    {".fits", fmt_fits, 0, 1},    {".fit", fmt_fits, 0, 1},     {".fts", fmt_fits, 0, 1},
    {".fits.gz", fmt_fits, 1, 1}, {".fit.gz", fmt_fits, 1, 1},  {".fts.gz", fmt_fits, 1, 1},
    {".ecsv", fmt_ecsv, 0, 0},
};

int ends_with(const std::string &l, const char *e) {
  size_t n = std::strlen(e);
  return l.size() > n && l.compare(l.size() - n, n, e) == 0;
}

}  // namespace

tab_format tab_format_of_name(const std::string &name, int *gz) {
  std::string l = name;
  for (char &c : l)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  if (gz) *gz = 0;
  for (const ending &e : endings)
    if (ends_with(l, e.text)) {
      if (gz) *gz = e.gz;
      return e.fmt;
    }
  return fmt_none;
}

int tab_has_ending(const std::string &name) {
  size_t slash = name.rfind('/');
  size_t base = slash == std::string::npos ? 0 : slash + 1;
  size_t dot = name.rfind('.');
  // A leading dot is a hidden file's name, not an ending.
  return dot != std::string::npos && dot > base && dot + 1 < name.size();
}

std::string tab_known_endings(int for_output) {
  std::string s;
  for (const ending &e : endings) {
    if (for_output && !e.output) continue;
    if (!s.empty()) s += ", ";
    s += e.text;
  }
  return s;
}

const char *tab_format_name(tab_format f) {
  switch (f) {
    case fmt_csv: return "csv";
    case fmt_tsv: return "tsv";
    case fmt_votable: return "votable";
    case fmt_fits: return "fits";
    case fmt_ecsv: return "ecsv";
    case fmt_none: break;
  }
  return "";
}
