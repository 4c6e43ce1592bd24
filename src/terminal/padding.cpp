#include "terminal/padding.h"

#include <algorithm>

namespace capabilities {
namespace {

// The longest $<..> mark that is taken as a broken delay rather than text.
constexpr size_t MAX_MARK = 40;

}  // namespace

Padding padding_for(const TerminalDescription& d, long baud) {
  Padding p;
  p.baud = baud;
  p.wanted = !d.xon && (d.pb <= 0 || baud >= d.pb);
  // Without a pad character the delays cannot be made of characters at all.
  p.possible = !d.npc;
  p.pad = d.pad && !d.pad->empty() ? (*d.pad)[0] : '\0';
  return p;
}

std::string pad(std::string_view control, const Padding& padding, int affected_lines) {
  constexpr long MAX_TENTHS = MAX_DELAY_MS * 10;
  long budget = MAX_TENTHS;  // what is left of the control's delay, in tenths of a ms
  std::string out;
  for (size_t p = 0; p < control.size(); ++p) {
    if (control[p] != '$' || p + 1 >= control.size() || control[p + 1] != '<') {
      out += control[p];
      continue;
    }
    size_t q = p + 2;
    long tenths = 0;
    bool digits = false;
    for (; q < control.size() && control[q] >= '0' && control[q] <= '9'; ++q, digits = true) {
      tenths = std::min(tenths * 10 + (control[q] - '0'), MAX_TENTHS);
    }
    tenths = std::min(tenths * 10, MAX_TENTHS);
    if (q < control.size() && control[q] == '.') {
      ++q;
      if (q < control.size() && control[q] >= '0' && control[q] <= '9') {
        tenths = std::min(tenths + (control[q++] - '0'), MAX_TENTHS);
      }
      while (q < control.size() && control[q] >= '0' && control[q] <= '9') ++q;
    }
    bool per_line = false, mandatory = false;
    for (; q < control.size() && (control[q] == '*' || control[q] == '/'); ++q) {
      (control[q] == '*' ? per_line : mandatory) = true;
    }
    if (!digits || q >= control.size() || control[q] != '>') {
      // A mark closed soon after, but not a delay (a negative one, say), is dropped: it can
      // only be a broken delay. Anything else is text as it stands.
      const size_t close = control.find('>', p + 2);
      if (close != std::string_view::npos && close - p <= MAX_MARK &&
          control.substr(p + 2, close - p - 2).find_first_not_of("0123456789.*/+- ") ==
              std::string_view::npos) {
        p = close;
      } else {
        out += control[p];
      }
      continue;
    }
    if (per_line) tenths = std::min(tenths * std::clamp(affected_lines, 1, 100), MAX_TENTHS);
    tenths = std::min(tenths, budget);
    budget -= tenths;
    if ((mandatory || padding.wanted) && padding.possible) {
      // Ten bits a character: start, eight data bits, stop.
      const long long chars = (1LL * tenths * padding.baud + 99999) / 100000;
      out.append(static_cast<size_t>(chars), padding.pad);
    }
    p = q;
  }
  return out;
}

}  // namespace capabilities
