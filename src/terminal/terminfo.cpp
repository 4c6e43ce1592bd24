#include "terminal/terminfo.h"

#include <term.h>

namespace terminfo {
namespace {

// How the loaded terminal wants its delays, for a line of a given speed.
struct Padding {
  long baud = 38400;
  bool wanted = false;  // optional delays are padded (no xon, and at or above pb)
  char pad = '\0';
};
Padding padding;

long baud_of(speed_t speed) {
  struct Known {
    speed_t speed;
    long baud;
  };
  static constexpr Known KNOWN[] = {
      {B50, 50},       {B75, 75},         {B110, 110},       {B134, 134},       {B150, 150},
      {B200, 200},     {B300, 300},       {B600, 600},       {B1200, 1200},     {B1800, 1800},
      {B2400, 2400},   {B4800, 4800},     {B9600, 9600},     {B19200, 19200},   {B38400, 38400},
      {B57600, 57600}, {B115200, 115200}, {B230400, 230400}, {B460800, 460800}, {B921600, 921600},
  };
  for (const Known& k : KNOWN) {
    if (k.speed == speed) return k.baud;
  }
  return 38400;
}

// The capability as the terminal is to be sent it, following terminfo's padding rules: each
// $<n> delay (n in milliseconds, tenths allowed; * for each affected line; / when mandatory)
// becomes the pad characters that take that long at the line's speed when the delay is
// mandatory or padding is wanted, and nothing otherwise. A mark that is not a delay is text.
std::string padded(const char* cap, int affected_lines = 1) {
  if (!cap) return {};
  std::string out;
  for (const char* p = cap; *p; ++p) {
    if (p[0] != '$' || p[1] != '<') {
      out += *p;
      continue;
    }
    const char* q = p + 2;
    long tenths = 0;
    bool digits = false;
    for (; *q >= '0' && *q <= '9'; ++q, digits = true) tenths = tenths * 10 + (*q - '0');
    tenths *= 10;
    if (*q == '.') {
      ++q;
      if (*q >= '0' && *q <= '9') tenths += *q++ - '0';
      while (*q >= '0' && *q <= '9') ++q;
    }
    bool per_line = false, mandatory = false;
    for (; *q == '*' || *q == '/'; ++q) (*q == '*' ? per_line : mandatory) = true;
    if (!digits || *q != '>') {
      out += *p;  // not a delay: the text as it stands
      continue;
    }
    if (per_line) tenths *= affected_lines;
    if (mandatory || padding.wanted) {
      // Ten bits a character: start, eight data bits, stop.
      const long chars = (tenths * padding.baud + 99999) / 100000;
      out.append(static_cast<size_t>(chars), padding.pad);
    }
    p = q;
  }
  return out;
}

std::string padded_cap(const char* name) {
  return padded(string_cap(name));
}

}  // namespace

bool load(const char* term, int fd) {
  if (cur_term) del_curterm(cur_term);  // one description at a time
  int err = 0;
  return setupterm(term, fd, &err) == 0;  // OK is a curses macro
}

const char* string_cap(const char* name) {
  char* s = tigetstr(name);
  return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

int number_cap(const char* name) {
  return tigetnum(name);
}

bool flag_cap(const char* name) {
  return tigetflag(name) > 0;
}

TerminalCaps caps_for_speed(speed_t speed) {
  padding.baud = baud_of(speed);
  const int pb = number_cap("pb");
  padding.wanted = !flag_cap("xon") && (pb <= 0 || padding.baud >= pb);
  const char* pad = string_cap("pad");
  padding.pad = pad && *pad ? *pad : '\0';
  TerminalCaps caps;
  caps.clear = padded_cap("clear");
  caps.sgr0 = padded_cap("sgr0");
  caps.bold = padded_cap("bold");
  caps.blink = padded_cap("blink");
  caps.el = padded_cap("el");
  caps.civis = padded_cap("civis");
  caps.cnorm = padded_cap("cnorm");
  caps.bel = padded_cap("bel");
  // The parameters are filled in first, then the result is padded.
  // Each keeps its own copy, so the caps outlive the loaded description.
  if (const char* cup = string_cap("cup")) {
    caps.cup = [cup = std::string(cup)](int row, int col) {
      return padded(tiparm(cup.c_str(), row, col));
    };
  }
  if (const char* setaf = string_cap("setaf")) {
    caps.setaf = [setaf = std::string(setaf)](int colour) {
      return padded(tiparm(setaf.c_str(), colour));
    };
  }
  if (const char* setab = string_cap("setab")) {
    caps.setab = [setab = std::string(setab)](int colour) {
      return padded(tiparm(setab.c_str(), colour));
    };
  }
  caps.colours = number_cap("colors");
  caps.last_cell_scrolls = flag_cap("am") && !flag_cap("xenl");
  return caps;
}

}  // namespace terminfo
