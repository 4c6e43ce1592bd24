/*
 * Loads a terminfo entry through the curses library's global state, copies a few capabilities into
 * a plain struct, then restores that state.
 */
#include "terminal_caps.h"

#include <fcntl.h>
#include <term.h>
#include <unistd.h>

namespace {

bool has_string(const char* name) {
  const char* s = tigetstr(name);
  // tigetstr gives null for an absent capability and -1 for a name that is not a string
  // capability.
  return s != nullptr && s != reinterpret_cast<char*>(-1);
}

}  // namespace

TerminalCaps terminal_caps(const std::string& term) {
  TerminalCaps caps;
  // Not a terminal: the entry is read without asking any window for its size.
  const int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
  // With a null pointer here, setupterm would print a message and exit on an unknown terminal
  // instead of returning an error.
  int err = 0;
  // setupterm replaces cur_term, so the previous one is kept to be put back.
  TERMINAL* before = cur_term;
  if (setupterm(term.c_str(), fd, &err) == 0) {
    caps.known = true;
    caps.colours = tigetnum("colors");
    caps.cursor_addressing = has_string("cup");
    caps.foreground = has_string("setaf");
    caps.bold = has_string("bold");
    caps.blink = has_string("blink");
    del_curterm(cur_term);
    set_curterm(before);
  }
  if (fd >= 0) close(fd);
  return caps;
}
