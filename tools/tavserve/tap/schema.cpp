// What the service holds, as TAP describes it: the catalogue table (its
// columns are query.h's one list, tap_catalogue_columns) and the five
// TAP_SCHEMA tables, which describe themselves too.  The same records give
// the TAP_SCHEMA tables that queries read and the VOSI tables document.
#include "tap.h"

#include <mutex>

namespace {

// Builds the record of one TAP_SCHEMA column. A char column gets arraysize "*", so its length is
// variable; an int column keeps the default arraysize. Callers pass principal 0 for a column that
// is not shown by default.
tap_column col(const char *name, const char *type, const char *desc, int principal = 1) {
  tap_column c;
  c.name = name;
  c.datatype = type;
  if (c.datatype == "char") c.arraysize = "*";
  c.desc = desc;
  c.principal = principal;
  return c;
}

// The order of the entries is a contract: make_tables skips entry 0, the catalogue, and takes the
// other five by position as schemas, tables, columns, keys and key_columns. An entry inserted or
// moved here needs the same change there.
std::vector<tap_meta_table> make_meta(const srv_conf &c) {
  std::vector<tap_meta_table> v;
  v.push_back({tap_schema_name, tap_table_name, "table", tap_table_desc,
               tap_catalogue_columns(c.catalogue)});
  const char *ts = "TAP_SCHEMA";
  v.push_back({ts, "TAP_SCHEMA.schemas", "table", "The schemas of this service",
               {col("schema_name", "char", "Schema name, as queries write it"),
                col("utype", "char", "Schema utype", 0),
                col("description", "char", "What the schema holds"),
                col("schema_index", "int", "Order of the schemas for display", 0)}});
  v.push_back({ts, "TAP_SCHEMA.tables", "table", "The tables of this service",
               {col("schema_name", "char", "The schema the table belongs to"),
                col("table_name", "char", "Table name, as queries write it"),
                col("table_type", "char", "table or view"),
                col("utype", "char", "Table utype", 0),
                col("description", "char", "What the table holds"),
                col("table_index", "int", "Order of the tables for display", 0)}});
  // The order of these fourteen columns is also the order of the cells that make_tables passes to
  // row(), which matches them by position alone.
  v.push_back({ts, "TAP_SCHEMA.columns", "table", "The columns of the tables of this service",
               {col("table_name", "char", "The table the column belongs to"),
                col("column_name", "char", "Column name, as queries write it"),
                col("utype", "char", "Column utype", 0),
                col("ucd", "char", "Unified content descriptor of the column"),
                col("unit", "char", "Unit of the column's values (VOUnit)"),
                col("description", "char", "What the column holds"),
                col("datatype", "char", "VOTable datatype of the column"),
                col("arraysize", "char", "VOTable arraysize of the column", 0),
                col("xtype", "char", "VOTable xtype of the column", 0),
                col("size", "int", "Length of a fixed-width text column (deprecated: arraysize)", 0),
                col("principal", "int", "1: a column shown by default"),
                col("indexed", "int", "1: the column is indexed"),
                col("std", "int", "1: the column is defined by a standard"),
                col("column_index", "int", "Order of the columns for display", 0)}});
  v.push_back({ts, "TAP_SCHEMA.keys", "table", "The foreign keys between the tables",
               {col("key_id", "char", "Key identifier"),
                col("from_table", "char", "The table that refers"),
                col("target_table", "char", "The table referred to"),
                col("utype", "char", "Key utype", 0),
                col("description", "char", "What the key means")}});
  v.push_back({ts, "TAP_SCHEMA.key_columns", "table", "The columns of the foreign keys",
               {col("key_id", "char", "Key identifier"),
                col("from_column", "char", "The column of from_table"),
                col("target_column", "char", "The column of target_table")}});
  return v;
}

}  // namespace

// The quotes become part of the returned text, so the column_name cell of TAP_SCHEMA.columns can
// be pasted into a query as it stands.
std::string tap_query_name(const std::string &column) {
  return tap_reserved_word(column) ? "\"" + column + "\"" : column;
}

// The first call builds the list and later calls return the same one, whatever c they pass.
// Initialisation of a function's static is thread-safe, and the reference stays good while the
// program runs.
const std::vector<tap_meta_table> &tap_meta(const srv_conf &c) {
  static const std::vector<tap_meta_table> meta = make_meta(c);
  return meta;
}

const std::vector<tap_key> &tap_keys() {
  // The fields run id, from_table, target_table, from_column, target_column, desc. So keys_from
  // says that TAP_SCHEMA.keys.from_table refers to TAP_SCHEMA.tables.table_name. The names are
  // plain strings that must match those in make_meta; nothing here checks them.
  static const std::vector<tap_key> keys = {
      {"tables_schema", "TAP_SCHEMA.tables", "TAP_SCHEMA.schemas", "schema_name", "schema_name",
       "The schema of a table"},
      {"columns_table", "TAP_SCHEMA.columns", "TAP_SCHEMA.tables", "table_name", "table_name",
       "The table of a column"},
      {"keys_from", "TAP_SCHEMA.keys", "TAP_SCHEMA.tables", "from_table", "table_name",
       "The table a key refers from"},
      {"keys_target", "TAP_SCHEMA.keys", "TAP_SCHEMA.tables", "target_table", "table_name",
       "The table a key refers to"},
      {"key_columns_key", "TAP_SCHEMA.key_columns", "TAP_SCHEMA.keys", "key_id", "key_id",
       "The key of a key's column"},
  };
  return keys;
}

namespace {

tab_column tcol(const char *name, tab_kind kind) {
  tab_column c;
  c.name = name;
  c.kind = kind;
  if (kind == k_int) {
    c.int_bytes = 4;
    c.votype = "int";
  } else {
    c.votype = "char";
    c.arraysize = "*";
  }
  return c;
}

tap_table table_of(const tap_meta_table &m) {
  tap_table t;
  // Drops the schema prefix: "TAP_SCHEMA.key_columns" becomes "key_columns". Without a dot, find
  // gives npos, which wraps to 0 when 1 is added, so the whole name is kept.
  t.name = m.name.substr(m.name.find('.') + 1);
  for (const tap_column &c : m.cols)
    t.cols.push_back(tcol(c.name.c_str(), c.datatype == "int" ? k_int : k_text));
  t.rows.clear(t.cols.size());
  return t;
}

// Takes one cell per column, in column order and with numbers as text; the count is not checked
// here. end_row gets a running number where the upload reader passes a source line.
void row(tap_table *t, std::initializer_list<std::string> cells) {
  for (const std::string &s : cells) t->rows.put(s);
  t->rows.end_row(static_cast<long>(t->rows.size()) + 1);
}

std::vector<tap_table> make_tables(const srv_conf &c) {
  const std::vector<tap_meta_table> &meta = tap_meta(c);
  std::vector<tap_table> v;
  for (size_t i = 1; i < meta.size(); i++) v.push_back(table_of(meta[i]));
  // These references point into v, so they are taken only after its last push_back: growing v
  // later could move the tables and leave them dangling.
  tap_table &schemas = v[0], &tables = v[1], &columns = v[2], &keys = v[3], &key_cols = v[4];
  row(&schemas, {tap_schema_name, "", "The TAV catalogue", "0"});
  row(&schemas, {"TAP_SCHEMA", "", "What this service holds, as TAP describes it", "1"});
  // Starts at 0, unlike the loop above: the catalogue gets no table here, but it is described in
  // the tables and columns rows like the rest.
  for (size_t i = 0; i < meta.size(); i++) {
    const tap_meta_table &m = meta[i];
    row(&tables, {m.schema, m.name, m.type, "", m.desc, std::to_string(i)});
    for (size_t k = 0; k < m.cols.size(); k++) {
      const tap_column &cl = m.cols[k];
      // Gives 0 for the catalogue's columns and 1 for those of the TAP_SCHEMA tables.
      int std_col = i > 0;
      std::string size;
      // Only a fixed width fills the size cell: a char column with arraysize "8" gives "8", while
      // "*", "16*" or an int column leaves it empty. The empty() test must come before back(),
      // which is undefined on an empty string.
      if (cl.datatype == "char" && !cl.arraysize.empty() && cl.arraysize.back() != '*')
        size = cl.arraysize;
      row(&columns, {m.name, tap_query_name(cl.name), "", cl.ucd, cl.unit, cl.desc, cl.datatype, cl.arraysize,
                     cl.xtype, size, std::to_string(cl.principal), std::to_string(cl.indexed),
                     std::to_string(std_col), std::to_string(k)});
    }
  }
  // A tap_key holds a single column pair, so each key gives exactly one row in both tables, joined
  // by key_id.
  for (const tap_key &k : tap_keys()) {
    row(&keys, {k.id, k.from_table, k.target_table, "", k.desc});
    row(&key_cols, {k.id, k.from_column, k.target_column});
  }
  return v;
}

}  // namespace

// Built on the first call, which also builds tap_meta's list if need be. tap_execute hands the
// address to each query it runs, on whichever thread, so the tables must stay in place and
// unchanged.
const std::vector<tap_table> &tap_schema_tables(const srv_conf &c) {
  static const std::vector<tap_table> tables = make_tables(c);
  return tables;
}
