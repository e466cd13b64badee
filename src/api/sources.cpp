// The source map: ids.tsv beside the catalogue, written by tavmake import
// --id-column, from each stored star to the importer's own identifier.
// Lines "region<TAB>number<TAB>row<TAB>source_id" after a header line,
// sorted by region and number.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tav/api.h"

struct tavsources {
  struct entry {
    int32_t region, number;
    uint32_t off;  // into text, NUL-terminated
  };
  std::vector<entry> by_star;  // by region and number
  std::vector<uint32_t> by_id; // indexes of by_star, by identifier text
  std::string text;
};

static const char header[] = "region\tnumber\trow\tsource_id";

// The digits from p up to end, nothing else, as a number (at most 9 of them).
static int whole(const char *p, const char *end, long *v) {
  if (p == end || end - p > 9) return 0;
  long x = 0;
  for (; p < end; p++) {
    if (*p < '0' || *p > '9') return 0;
    x = 10 * x + (*p - '0');
  }
  *v = x;
  return 1;
}

int sources_load(const std::string &dir, tavsources **out, std::string *msg) {
  *out = nullptr;
  std::string path = dir + "/ids.tsv";
  std::string why;
  int fd = open_data(path.c_str(), &why);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return TAV_OK;  // no map
    *msg = why;
    return TAV_ERROR;
  }
  close_data(fd);
  FILE *f = std::fopen(path.c_str(), "rb");
  if (!f) {
    *msg = sys_message(path.c_str(), errno);
    return TAV_ERROR;
  }
  auto *s = new (std::nothrow) tavsources;
  if (!s) {
    std::fclose(f);
    *msg = "Not enough memory for " + path;
    return TAV_NOMEM;
  }
  char line[512];
  long n = 0;
  const char *bad = nullptr;
  for (;;) {
    // A byte that no line holds, so that a NUL inside a line shows: its
    // line end lies past the text fgets seems to give.
    std::memset(line, 1, sizeof line);
    if (!std::fgets(line, sizeof line, f)) break;
    n++;
    size_t len = std::strlen(line);
    const char *nl = static_cast<const char *>(std::memchr(line, '\n', sizeof line - 1));
    if (nl && (size_t)(nl - line) >= len) { bad = "a NUL byte"; break; }
    if (len && line[len - 1] == '\n') line[--len] = '\0';
    else if (!std::feof(f)) { bad = "a line longer than any identifier"; break; }
    if (n == 1) {
      if (std::strcmp(line, header) != 0) { bad = "not the header line of a source map"; break; }
      continue;
    }
    char *a = line, *b = std::strchr(a, '\t');
    char *c = b ? std::strchr(b + 1, '\t') : nullptr;
    char *d = c ? std::strchr(c + 1, '\t') : nullptr;
    if (!d) { bad = "not four fields separated by tabs"; break; }
    long reg, num;
    if (!whole(a, b, &reg) || !whole(b + 1, c, &num) || reg < 1 || reg > 99999 || num < 0 ||
        num > 99999) {
      bad = "not a region 1 to 99999 and a star 0 to 99999";
      break;
    }
    s->by_star.push_back({(int32_t)reg, (int32_t)num, (uint32_t)s->text.size()});
    s->text.append(d + 1);
    s->text.push_back('\0');
  }
  int err = std::ferror(f);
  std::fclose(f);
  if (err) {
    *msg = sys_message(path.c_str(), EIO);
    delete s;
    return TAV_IO;
  }
  if (!bad && n == 0) bad = "no header line";
  if (bad) {
    char where[40];
    std::snprintf(where, sizeof where, ":%ld: ", n);
    *msg = path + where + bad;
    delete s;
    return TAV_DAMAGED;
  }
  auto star_less = [](const tavsources::entry &x, const tavsources::entry &y) {
    return x.region != y.region ? x.region < y.region : x.number < y.number;
  };
  if (!std::is_sorted(s->by_star.begin(), s->by_star.end(), star_less))
    std::stable_sort(s->by_star.begin(), s->by_star.end(), star_less);
  s->by_id.resize(s->by_star.size());
  for (uint32_t i = 0; i < s->by_id.size(); i++) s->by_id[i] = i;
  const char *t = s->text.data();
  std::stable_sort(s->by_id.begin(), s->by_id.end(), [&](uint32_t x, uint32_t y) {
    return std::strcmp(t + s->by_star[x].off, t + s->by_star[y].off) < 0;
  });
  *out = s;
  return TAV_OK;
}

void sources_free(tavsources *s) { delete s; }

size_t sources_width(const tavsources *s) {
  size_t w = 1;
  for (const auto &e : s->by_star) {
    size_t n = std::strlen(s->text.data() + e.off);
    w = n > w ? n : w;
  }
  return w;
}

const char *sources_find(const tavsources *s, int region, int number) {
  tavsources::entry key{region, number, 0};
  auto it = std::lower_bound(
      s->by_star.begin(), s->by_star.end(), key,
      [](const tavsources::entry &x, const tavsources::entry &y) {
        return x.region != y.region ? x.region < y.region : x.number < y.number;
      });
  if (it == s->by_star.end() || it->region != region || it->number != number) return nullptr;
  return s->text.data() + it->off;
}

std::vector<std::pair<int, int>> sources_lookup(const tavsources *s, const char *id) {
  std::vector<std::pair<int, int>> out;
  const char *t = s->text.data();
  auto it = std::lower_bound(s->by_id.begin(), s->by_id.end(), id, [&](uint32_t x, const char *v) {
    return std::strcmp(t + s->by_star[x].off, v) < 0;
  });
  for (; it != s->by_id.end() && std::strcmp(t + s->by_star[*it].off, id) == 0; ++it)
    out.emplace_back(s->by_star[*it].region, s->by_star[*it].number);
  return out;
}
