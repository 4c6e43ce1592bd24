// Builds a terminal description from the input, as a compiled entry could hold anything, and
// makes the renderer's controls from it: nothing may crash, every control stays within the
// bounds a capability is allowed (its text, its delay), and a frame drawn with them is bounded
// by them. Layout: byte 0 the flags (bits 0-3: am, xenl, xon, npc) and the line speed (bits
// 4-7), byte 1 colors (signed), bytes 2-3 pb, bytes 4-5 two parameters; then the string
// capabilities in the order of description.h's table, each ended by a NUL, an empty one absent.
// Flags the input cannot set (msgr) are off.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "terminal/capabilities.h"
#include "terminal/renderer.h"
#include "terminal/screen.h"

namespace {

void check(bool ok) {
  if (!ok) __builtin_trap();
}

constexpr long SPEEDS[] = {50,     300,    1200,   2400,   9600, 19200, 38400, 57600,
                           115200, 230400, 460800, 921600, 110,  4800,  600,   38400};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 6) return 0;
  TerminalDescription d;
  d.am = data[0] & 1;
  d.xenl = data[0] & 2;
  d.xon = data[0] & 4;
  d.npc = data[0] & 8;
  const long baud = SPEEDS[data[0] >> 4];
  d.colors = static_cast<int8_t>(data[1]);
  d.pb = data[2] << 8 | data[3];
  const int p1 = static_cast<int8_t>(data[4]), p2 = static_cast<int8_t>(data[5]);
  std::string_view rest(reinterpret_cast<const char*>(data + 6), size - 6);
  std::vector<std::optional<std::string>*> fields;
  for (const DescribedCapability& c : DESCRIBED_CAPABILITIES) {
    if (const auto* text = std::get_if<DescribedCapability::String>(&c.field)) {
      fields.push_back(&(d.**text));
    }
  }
  for (std::optional<std::string>* field : fields) {
    const size_t end = rest.find('\0');
    const std::string_view text = rest.substr(0, end);
    if (!text.empty()) *field = std::string(text);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  }

  // The most padding one control may carry at this speed, plus the rounding up of each delay.
  const size_t max_pad = capabilities::MAX_DELAY_MS * baud / 10000 + 64;
  for (std::optional<std::string>* field : fields) {
    if (!*field) continue;
    if (auto control = capabilities::expand(**field, p1, p2)) {
      check(control->size() <= capabilities::MAX_CONTROL);
    }
  }
  const TerminalCaps caps = capabilities::caps_from(d, baud);
  for (const std::string* fixed :
       {&caps.clear, &caps.sgr0, &caps.bold, &caps.blink, &caps.el, &caps.civis, &caps.cnorm,
        &caps.bel, &caps.cr, &caps.cud1, &caps.cuu1, &caps.cub1, &caps.cuf1, &caps.home, &caps.ind,
        &caps.ri, &caps.ed}) {
    check(fixed->size() <= 1024 + max_pad);
  }
  for (const auto& counted : {caps.cud, caps.cuu, caps.cub, caps.cuf, caps.hpa, caps.vpa, caps.ech,
                              caps.indn, caps.rin}) {
    if (!counted) continue;
    for (int n : {0, 1, 24, 80, -1, 1000}) {
      check(counted(n).size() <= capabilities::MAX_CONTROL + max_pad);
    }
  }
  if (caps.rep) check(caps.rep(p1 & 0xFF, 40).size() <= capabilities::MAX_CONTROL + max_pad);
  if (caps.csr) check(caps.csr(p1, p2).size() <= capabilities::MAX_CONTROL + max_pad);
  size_t largest = 0;
  if (caps.cup) {
    for (int r = 0; r < Screen::ROWS; ++r) {
      for (int c = 0; c < Screen::MAX_COLS; ++c) {
        const std::string move = caps.cup(r, c);
        check(!move.empty() && move.size() <= capabilities::MAX_CONTROL + max_pad);
        largest = std::max(largest, move.size());
      }
    }
  }
  for (const auto& colour : {caps.setaf, caps.setab}) {
    if (!colour) continue;
    for (int n = 0; n < 8; ++n) check(colour(n).size() <= capabilities::MAX_CONTROL + max_pad);
  }
  if (!caps.cup) return 0;

  // A screen in colours, drawn from nothing and then changed.
  Screen screen;
  screen.set_color(12);
  screen.write("D I A L\r\n");
  screen.set_color(0x1E);
  screen.write(std::string(70, 'x'));
  screen.set_color(140);
  screen.write("\r\nError\a");
  CellRenderer renderer(caps, cp437::glyphs_for_locale());
  renderer.set_window(24, 80);
  Frame frame;
  renderer.render(frame, screen, 0);
  screen.write("more");
  renderer.render(frame, screen, frame.size());
  // Scrolled by the terminal's own controls, where it has them.
  screen.write(std::string(30, '\n') + "last");
  renderer.render(frame, screen, frame.size());
  // Every cell at most a move, a pen (reset, bold, two colours, blink) and a glyph; a scroll
  // at most its region set and reset and a line a row.
  const size_t per_cell = largest + 5 * (1024 + max_pad) + 8;
  const size_t scroll = 2 * (capabilities::MAX_CONTROL + max_pad) + Screen::ROWS * (1024 + max_pad);
  check(frame.size() <= 3 * ((Screen::ROWS * Screen::MAX_COLS + 2) * per_cell + scroll));
  return 0;
}
