// ECSV, astropy's own text table: a YAML header in '#' lines (read with
// libyaml) that gives each column's name, datatype, unit and description,
// then the column names and the rows as CSV with the header's delimiter
// (a space by default).  The header is bounded before YAML sees it.
#include <yaml.h>

#include <cerrno>
#include <cstring>
#include <unistd.h>

#include "table/table.h"

namespace {

constexpr size_t max_header = size_t(4) << 20;  // bytes of the '#' lines

// A scalar node's text, or nullptr.
const char *scalar(yaml_node_t *n) {
  return n && n->type == YAML_SCALAR_NODE ? reinterpret_cast<const char *>(n->data.scalar.value)
                                          : nullptr;
}

// The value of key in a mapping node, or nullptr.
yaml_node_t *member(yaml_document_t *d, yaml_node_t *map, const char *key) {
  if (!map || map->type != YAML_MAPPING_NODE) return nullptr;
  for (yaml_node_pair_t *p = map->data.mapping.pairs.start; p < map->data.mapping.pairs.top; p++) {
    const char *k = scalar(yaml_document_get_node(d, p->key));
    if (k && std::strcmp(k, key) == 0) return yaml_document_get_node(d, p->value);
  }
  return nullptr;
}

// The column of an ECSV datatype (and subtype: an array or an object,
// kept as its text).
void set_type(tab_column *c, const std::string &t, int subtype) {
  c->kind = k_text;
  if (subtype) return;
  if (t == "bool") {
    c->kind = k_bool;
  } else if (t == "int8" || t == "int16" || t == "uint8") {
    c->kind = k_int;
    c->int_bytes = 2;
  } else if (t == "int32" || t == "uint16") {
    c->kind = k_int;
    c->int_bytes = 4;
  } else if (t == "int64" || t == "uint32" || t == "uint64") {
    c->kind = k_int;
    c->int_bytes = 8;
  } else if (t == "float16" || t == "float32") {
    c->kind = k_float;
  } else if (t == "float64" || t == "float128") {
    c->kind = k_double;
  }
}

// The YAML of the header into columns and the delimiter.  "" or the reason.
std::string read_yaml(const std::string &y, std::vector<tab_column> *cols, char *delim) {
  yaml_parser_t p;
  yaml_document_t d;
  if (!yaml_parser_initialize(&p)) return "out of memory";
  yaml_parser_set_input_string(&p, reinterpret_cast<const unsigned char *>(y.data()), y.size());
  if (!yaml_parser_load(&p, &d)) {
    std::string why = std::string("the YAML header: ") + (p.problem ? p.problem : "not YAML") +
                      " (header line " + std::to_string(p.problem_mark.line + 2) + ")";
    yaml_parser_delete(&p);
    return why;
  }
  std::string why;
  yaml_node_t *root = yaml_document_get_root_node(&d);
  yaml_node_t *dt = member(&d, root, "datatype");
  if (const char *dl = scalar(member(&d, root, "delimiter"))) {
    if (std::strcmp(dl, ",") == 0) *delim = ',';
    else if (std::strcmp(dl, " ") == 0) *delim = ' ';
    else why = std::string("the delimiter '") + dl + "'; ECSV has ' ' or ','";
  }
  if (why.empty() && (!dt || dt->type != YAML_SEQUENCE_NODE))
    why = "the YAML header has no datatype list";
  if (why.empty()) {
    for (yaml_node_item_t *i = dt->data.sequence.items.start; i < dt->data.sequence.items.top; i++) {
      if (cols->size() >= tab_max_columns) {
        why = "more than " + std::to_string(tab_max_columns) + " columns";
        break;
      }
      yaml_node_t *n = yaml_document_get_node(&d, *i);
      const char *name = scalar(member(&d, n, "name"));
      const char *type = scalar(member(&d, n, "datatype"));
      if (!name || !type) {
        why = "a column of the YAML header without a name or datatype";
        break;
      }
      tab_column c;
      c.name = name;
      if (const char *u = scalar(member(&d, n, "unit"))) c.unit = u;
      if (const char *s = scalar(member(&d, n, "description"))) c.desc = s;
      set_type(&c, type, member(&d, n, "subtype") != nullptr);
      cols->push_back(c);
    }
  }
  yaml_document_delete(&d);
  yaml_parser_delete(&p);
  return why;
}

}  // namespace

std::unique_ptr<tab_reader> open_ecsv(const char *name, std::string *err, const tab_options &o) {
  long long size;
  std::vector<tab_column> cols;
  int fd = open_input(name, &size, err);
  if (fd < 0) return nullptr;
  // The '#' lines, read ahead in blocks: what follows them goes to the
  // record reader as the bytes it starts with.
  std::string buf, yaml;
  size_t at = 0;
  long line = 1;
  int eof = 0, first = 1;
  for (;;) {
    size_t nl = buf.find('\n', at);
    if (nl == std::string::npos && !eof) {
      if (buf.size() - at > max_header || at > max_header) {
        close(fd);
        *err = "a header longer than " + std::to_string(max_header) + " bytes";
        return nullptr;
      }
      char block[65536];
      ssize_t got = read(fd, block, sizeof block);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *err = std::strerror(errno);
        close(fd);
        return nullptr;
      }
      if (got == 0) eof = 1;
      buf.append(block, static_cast<size_t>(got));
      continue;
    }
    size_t end = nl == std::string::npos ? buf.size() : nl;
    std::string l = buf.substr(at, end - at);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    if (first && l.compare(0, 3, "\xef\xbb\xbf") == 0) l.erase(0, 3);
    if (first) {
      first = 0;
      if (l.compare(0, 7, "# %ECSV") != 0) {
        close(fd);
        *err = "1: not an ECSV table (no '# %ECSV' line)";
        return nullptr;
      }
    } else if (l.empty() || l[0] != '#') {
      break;  // the column names
    } else {
      // "# " begins every line of the YAML.
      yaml += l.compare(0, 2, "# ") == 0 ? l.substr(2) : l.substr(1);
      yaml += '\n';
    }
    if (nl == std::string::npos) {
      at = buf.size();
      break;
    }
    at = nl + 1;
    line++;
    if (at > max_header) {
      close(fd);
      *err = "a header longer than " + std::to_string(max_header) + " bytes";
      return nullptr;
    }
  }
  char delim = ' ';
  std::string why = read_yaml(yaml, &cols, &delim);
  if (!why.empty()) {
    close(fd);
    *err = why;
    return nullptr;
  }
  tab_text_options to;
  to.sep = delim;
  std::unique_ptr<tab_text> in(new tab_text(fd, buf.substr(at), to));
  in->own_fd();
  in->set_first_line(line);
  std::vector<std::string> names;
  long start;
  int got = in->next(&names, &start, err);
  if (got < 0) {
    if (got != -1) *err = std::to_string(start) + ": " + *err;
    return nullptr;
  }
  if (got == 0) {
    *err = std::to_string(line) + ": no row of column names after the header";
    return nullptr;
  }
  int same = names.size() == cols.size();
  for (size_t i = 0; same && i < names.size(); i++) same = names[i] == cols[i].name;
  if (!same) {
    *err = std::to_string(start) + ": the column names differ from the header's datatype list";
    return nullptr;
  }
  std::vector<int> nan_missing;
  for (const tab_column &c : cols) nan_missing.push_back(c.kind == k_float || c.kind == k_double);
  return tab_text_rows(std::move(in), std::move(cols), size, o, std::move(nan_missing));
}
