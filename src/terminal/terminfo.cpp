/*
 * Reads the terminal's capabilities from the terminfo library and turns them into the renderer's
 * controls. load() must succeed first, since the library keeps the current description in a global
 * that the lookups read. caps_for_speed() then copies the capabilities into a TerminalDescription
 * and passes it on with the line's speed in baud.
 */
#include "terminal/terminfo.h"

#include <term.h>

namespace terminfo {
namespace {

// A speed_t is a code that need not equal its rate, so it is looked up: B9600 gives 9600.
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
  // Any speed not in the table, B0 included, counts as 38400.
  return 38400;
}

// Copies the bytes, so the result outlives the next load(), which frees the library's strings; an
// empty capability stays distinct from a missing one.
std::optional<std::string> string_of(const char* name) {
  const char* s = string_cap(name);
  return s ? std::optional<std::string>(s) : std::nullopt;
}

}  // namespace

bool load(const char* term, int fd) {
  if (cur_term) del_curterm(cur_term);  // one description at a time
  int err = 0;
  // With err given, setupterm returns an error instead of printing a message and exiting.
  return setupterm(term, fd, &err) == 0;  // OK is a curses macro
}

const char* string_cap(const char* name) {
  char* s = tigetstr(name);
  // tigetstr gives -1 for a name that is no string capability, null for one the terminal lacks.
  return s == reinterpret_cast<char*>(-1) ? nullptr : s;
}

int number_cap(const char* name) {
  return tigetnum(name);
}

bool flag_cap(const char* name) {
  // tigetflag gives -1 for a name that is not boolean, which must not read as true.
  return tigetflag(name) > 0;
}

TerminalDescription description() {
  TerminalDescription d;
  d.clear = string_of("clear");
  d.sgr0 = string_of("sgr0");
  d.bold = string_of("bold");
  d.blink = string_of("blink");
  d.el = string_of("el");
  d.civis = string_of("civis");
  d.cnorm = string_of("cnorm");
  d.bel = string_of("bel");
  d.cup = string_of("cup");
  d.setaf = string_of("setaf");
  d.setab = string_of("setab");
  d.pad = string_of("pad");
  d.cr = string_of("cr");
  d.cud1 = string_of("cud1");
  d.cuu1 = string_of("cuu1");
  d.cub1 = string_of("cub1");
  d.cuf1 = string_of("cuf1");
  d.home = string_of("home");
  d.ind = string_of("ind");
  d.ri = string_of("ri");
  d.ed = string_of("ed");
  d.cud = string_of("cud");
  d.cuu = string_of("cuu");
  d.cub = string_of("cub");
  d.cuf = string_of("cuf");
  d.hpa = string_of("hpa");
  d.vpa = string_of("vpa");
  d.ech = string_of("ech");
  d.rep = string_of("rep");
  d.csr = string_of("csr");
  d.indn = string_of("indn");
  d.rin = string_of("rin");
  d.rmir = string_of("rmir");
  d.smam = string_of("smam");
  d.colors = number_cap("colors");
  d.pb = number_cap("pb");
  d.am = flag_cap("am");
  d.xenl = flag_cap("xenl");
  d.xon = flag_cap("xon");
  d.npc = flag_cap("npc");
  d.msgr = flag_cap("msgr");
  return d;
}

TerminalCaps caps_for_speed(speed_t speed) {
  return capabilities::caps_from(description(), baud_of(speed));
}

}  // namespace terminfo
