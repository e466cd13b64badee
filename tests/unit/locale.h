// A locale with a decimal comma, made by the test itself (localedef into a
// scratch directory), so that no installed locale is needed.
#ifndef TAV_TEST_LOCALE_H
#define TAV_TEST_LOCALE_H

#include <clocale>
#include <cstdlib>
#include <string>
#include <unistd.h>

// The directory that holds de_DE.UTF-8, made once; "" when localedef or
// the system's locale sources (Debian's package locales) are missing.
// Removed with what it holds when the process ends.
inline std::string decimal_comma_dir() {
  struct made_dir {
    std::string dir;
    made_dir() {
      const char *tmp = std::getenv("TMPDIR");
      std::string d = std::string(tmp && *tmp ? tmp : "/tmp") + "/tav-locale-XXXXXX";
      if (!mkdtemp(&d[0])) return;
      std::string cmd = "localedef -i de_DE -f UTF-8 '" + d + "/de_DE.UTF-8' >/dev/null 2>&1";
      int ok = std::system(cmd.c_str()) == 0;
      dir = d;
      if (!ok) remove(), dir.clear();
    }
    void remove() const {
      if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
    }
    ~made_dir() { remove(); }
  };
  static made_dir made;
  return made.dir;
}

// Puts the decimal-comma locale in force for category; 0 when it cannot
// be had.  LOCPATH names the directory only while the locale is loaded,
// so that programs the test starts later do not see it.
inline int use_decimal_comma(int category) {
  std::string dir = decimal_comma_dir();
  if (dir.empty()) return 0;
  setenv("LOCPATH", dir.c_str(), 1);
  int ok = std::setlocale(category, "de_DE.UTF-8") != nullptr;
  unsetenv("LOCPATH");
  return ok;
}

#endif
