// A locale with a decimal comma, made by the test itself (localedef into a
// scratch LOCPATH), so that no installed locale is needed; "" when the
// system's locale sources are missing (Debian's package locales).
#ifndef TAV_TEST_LOCALE_H
#define TAV_TEST_LOCALE_H

#include <cstdlib>
#include <string>
#include <unistd.h>

inline std::string decimal_comma_locale() {
  static std::string made = [] {
    char dir[] = "/tmp/tav-locale-XXXXXX";
    if (!mkdtemp(dir)) return std::string();
    std::string cmd = std::string("localedef -i de_DE -f UTF-8 ") + dir +
                      "/de_DE.UTF-8 >/dev/null 2>&1";
    if (std::system(cmd.c_str()) != 0) return std::string();
    setenv("LOCPATH", dir, 1);
    return std::string("de_DE.UTF-8");
  }();
  return made;
}

#endif
