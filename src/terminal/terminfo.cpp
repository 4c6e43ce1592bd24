#include "terminal/terminfo.h"

#include <term.h>

namespace terminfo {
namespace {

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

std::optional<std::string> string_of(const char* name) {
  const char* s = string_cap(name);
  return s ? std::optional<std::string>(s) : std::nullopt;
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

TerminalDescription description() {
  TerminalDescription d;
  for (const DescribedCapability& c : DESCRIBED_CAPABILITIES) {
    if (const auto* text = std::get_if<DescribedCapability::String>(&c.field)) {
      d.** text = string_of(c.name);
    } else if (const auto* number = std::get_if<DescribedCapability::Number>(&c.field)) {
      d.** number = number_cap(c.name);
    } else {
      d.*std::get<DescribedCapability::Flag>(c.field) = flag_cap(c.name);
    }
  }
  return d;
}

TerminalCaps caps_for_speed(speed_t speed) {
  return capabilities::caps_from(description(), baud_of(speed));
}

}  // namespace terminfo
