#include "terminal/capabilities.h"

#include <algorithm>
#include <memory>
#include <unordered_map>

#include "terminal/screen.h"

namespace capabilities {
namespace {

// A fixed capability longer than this is not a terminal's control.
constexpr size_t MAX_FIXED = 1024;

// A fixed capability as it can be sent: none when absent or unusable.
std::optional<std::string> fixed(const std::optional<std::string>& cap) {
  if (!cap || cap->size() > MAX_FIXED) return std::nullopt;
  return cap;
}

// A parameterised control for every pair of values in its range, each filled in when first
// asked for and kept (a run asks for a few dozen) as its bytes before padding, at most
// MAX_CONTROL each, so a delay costs memory only while the control is sent; outside the range,
// or where it cannot be made, it is empty.
class ControlTable {
 public:
  ControlTable(std::string cap, const Padding& padding, int first_count, int second_count)
      : cap_(std::move(cap)),
        padding_(padding),
        delays_(cap_.find("$<") != std::string::npos),
        first_count_(first_count),
        second_count_(second_count) {}

  // Whether the control can be made for these values: something more than its delays.
  bool made(int a, int b) {
    const std::string& control = filled(a, b);
    if (!delays_ || control.empty()) return !control.empty();
    Padding text_only = padding_;
    text_only.baud = 0;
    return !pad(control, text_only).empty();
  }

  std::string at(int a, int b) {
    const std::string& control = filled(a, b);
    return delays_ && !control.empty() ? pad(control, padding_) : control;
  }

 private:
  const std::string& filled(int a, int b) {
    static const std::string NONE;
    if (a < 0 || a >= first_count_ || b < 0 || b >= second_count_) return NONE;
    const auto [slot, added] = made_.try_emplace(a * second_count_ + b);
    if (added) {
      if (auto control = expand(cap_, a, b)) slot->second = std::move(*control);
    }
    return slot->second;
  }

  std::string cap_;
  Padding padding_;
  bool delays_;  // the capability has $<..> marks to pad
  int first_count_, second_count_;
  std::unordered_map<int, std::string> made_;
};

}  // namespace

TerminalCaps caps_from(const TerminalDescription& d, long baud) {
  const Padding padding = padding_for(d, baud);
  auto padded = [&](const std::optional<std::string>& cap) {
    const auto usable = fixed(cap);
    return usable ? pad(*usable, padding) : std::string();
  };
  TerminalCaps caps;
  caps.clear = padded(d.clear);
  caps.sgr0 = padded(d.sgr0);
  caps.bold = padded(d.bold);
  caps.blink = padded(d.blink);
  caps.el = padded(d.el);
  caps.civis = padded(d.civis);
  caps.cnorm = padded(d.cnorm);
  caps.bel = padded(d.bel);
  caps.rmir = padded(d.rmir);
  if (d.am) caps.smam = padded(d.smam);
  // The controls the frames rest on are used for every value or not at all: a cursor move that
  // fails at one place would leave the screen wrong. One whose use depends on its values (a
  // conditional, a division, a remainder or a character output), or whose longest possible
  // result (every conversion at its widest) could outgrow the bound, is tried at every value
  // before it is used; for the others the corners are enough.
  auto table = [&](const std::optional<std::string>& cap, int first_count, int second_count,
                   int first_made = 0) -> std::shared_ptr<ControlTable> {
    const auto usable = fixed(cap);
    if (!usable) return nullptr;
    auto made = std::make_shared<ControlTable>(*usable, padding, std::max(first_count, first_made),
                                               second_count);
    const size_t conversions = static_cast<size_t>(std::count(usable->begin(), usable->end(), '%'));
    const bool depends_on_values =
        usable->find("%?") != std::string::npos || usable->find("%/") != std::string::npos ||
        usable->find("%m") != std::string::npos || usable->find("%c") != std::string::npos ||
        usable->size() + conversions * (MAX_FIELD + 2) > MAX_CONTROL;
    for (int a = 0; a < first_count; ++a) {
      const bool first_end = a == 0 || a == first_count - 1;
      if (!first_end && !depends_on_values) continue;
      for (int b = 0; b < second_count; ++b) {
        const bool second_end = b == 0 || b == second_count - 1;
        if (!second_end && !depends_on_values) continue;
        if (!made->made(a, b)) return nullptr;
      }
    }
    return made;
  };
  // A cursor address below the screen's rows, on a taller terminal, is made when asked for
  // and may be missing: it is only ever one way of scrolling among others.
  constexpr int TALLEST = 1000;
  if (auto cup = table(d.cup, Screen::ROWS, Screen::MAX_COLS, TALLEST)) {
    caps.cup = [cup](int row, int col) { return cup->at(row, col); };
  }
  const int foregrounds = d.colors >= 16 ? 16 : 8;
  if (auto setaf = table(d.setaf, foregrounds, 1)) {
    caps.setaf = [setaf](int colour) { return setaf->at(colour, 0); };
  }
  if (auto setab = table(d.setab, 8, 1)) {
    caps.setab = [setab](int colour) { return setab->at(colour, 0); };
  }

  // The shorter ways are only ever one choice among others: each value is made when asked for,
  // and one that cannot be made is empty, so that another way is taken.
  caps.cr = padded(d.cr);
  caps.cud1 = padded(d.cud1);
  caps.cuu1 = padded(d.cuu1);
  caps.cub1 = padded(d.cub1);
  caps.cuf1 = padded(d.cuf1);
  caps.home = padded(d.home);
  caps.ind = padded(d.ind);
  caps.ri = padded(d.ri);
  caps.ed = padded(d.ed);
  auto lazy = [&](const std::optional<std::string>& cap, int first_count, int second_count) {
    const auto usable = fixed(cap);
    return usable ? std::make_shared<ControlTable>(*usable, padding, first_count, second_count)
                  : nullptr;
  };
  auto one = [&](const std::optional<std::string>& cap, int count) -> TerminalCaps::Counted {
    auto made = lazy(cap, count, 1);
    if (!made) return nullptr;
    return [made](int n) { return made->at(n, 0); };
  };
  constexpr int LONGEST = Screen::MAX_COLS + 1;
  caps.cud = one(d.cud, Screen::ROWS);
  caps.cuu = one(d.cuu, Screen::ROWS);
  caps.vpa = one(d.vpa, Screen::ROWS);
  caps.indn = one(d.indn, Screen::ROWS);
  caps.rin = one(d.rin, Screen::ROWS);
  caps.cub = one(d.cub, LONGEST);
  caps.cuf = one(d.cuf, LONGEST);
  caps.hpa = one(d.hpa, LONGEST);
  caps.ech = one(d.ech, LONGEST);
  if (auto rep = lazy(d.rep, 256, LONGEST)) {
    caps.rep = [rep](int ch, int n) { return rep->at(ch, n); };
  }
  // A scroll region's bottom may be any row of a taller terminal.
  if (auto csr = lazy(d.csr, TALLEST, TALLEST)) {
    caps.csr = [csr](int top, int bottom) { return csr->at(top, bottom); };
  }
  if (padding.possible && padding.pad == '\0') {
    caps.pad_most = static_cast<size_t>(1LL * MAX_DELAY_MS * baud / 10000 + 1);
  }
  caps.colours = d.colors;
  caps.last_cell_scrolls = d.am && !d.xenl;
  caps.am = d.am;
  caps.msgr = d.msgr;
  return caps;
}

}  // namespace capabilities
