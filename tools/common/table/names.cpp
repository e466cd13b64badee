// Column names made unique by the one rule of tav.h (tav_column_name): the
// program's own columns keep their names, a clashing input column becomes
// NAME_1, NAME_2, ...
#include "table/write.h"
#include "tav/tav.h"

int tab_unique_names(std::vector<tab_column> *cols, size_t n_input,
                     std::vector<std::string> *renamed, std::string *err) {
  // Every name of the table is taken, so that a new name is free of the
  // input's later columns too; an input column keeps its name unless the
  // program has it or an earlier column had it.
  size_t n = cols->size();
  std::vector<std::string> given(n);
  for (size_t i = 0; i < n; i++) given[i] = (*cols)[i].name;
  std::vector<const char *> taken;
  for (size_t i = 0; i < n; i++) taken.push_back(given[i].c_str());
  std::vector<std::string> extra;  // the new names, kept apart so pointers stay
  extra.reserve(n_input);
  for (size_t i = 0; i < n_input && i < n; i++) {
    const std::string &name = given[i];
    int clash = 0;
    for (size_t k = n_input; k < n && !clash; k++) clash = given[k] == name;
    for (size_t k = 0; k < i && !clash; k++) clash = given[k] == name;
    if (!clash) continue;
    std::vector<char> buf(name.size() + 24);
    if (tav_column_name(name.c_str(), taken.data(), taken.size(), buf.data(), buf.size()) !=
        TAV_OK) {
      *err = "column '" + name.substr(0, 64) + "': no free name for it";
      return 0;
    }
    extra.push_back(buf.data());
    taken.push_back(extra.back().c_str());
    renamed->push_back(name + " -> " + extra.back());
    (*cols)[i].name = extra.back();
  }
  return 1;
}
