/*
 * Wraps terminfo calls that share one current terminal, so load must succeed before the others are
 * used.
 */
#include "platform/terminfo.h"

#include <term.h>

namespace terminfo {

bool load(const char* term, int fd) {
  int err = 0;
  return setupterm(term, fd, &err) == 0;  // OK is a curses macro
}

const char* string_cap(const char* name) {
  char* s = tigetstr(name);
  // tigetstr returns -1 for a name that is not a string capability.
  return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

int number_cap(const char* name) {
  return tigetnum(name);
}

std::string format(const char* cap, int p1, int p2) {
  const char* s = tiparm(cap, p1, p2);
  return s ? s : "";
}

}  // namespace terminfo
