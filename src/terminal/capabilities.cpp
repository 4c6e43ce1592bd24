#include "terminal/capabilities.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <variant>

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

// Each capability made into its control as the table says.
class Maker {
 public:
  Maker(const TerminalDescription& d, long baud)
      : padding_(padding_for(d, baud)), colours_(d.colors) {}
  const Padding& padding() const { return padding_; }

  void make(std::string& control, const std::optional<std::string>& cap, capability::Kind,
            capability::Values, capability::Values) const {
    const auto usable = fixed(cap);
    control = usable ? pad(*usable, padding_) : std::string();
  }
  void make(capability::Counted& control, const std::optional<std::string>& cap,
            capability::Kind kind, capability::Values first, capability::Values) const {
    control = nullptr;
    if (auto made = table(cap, kind, first, capability::NONE)) {
      control = [made](int n) { return made->at(n, 0); };
    }
  }
  void make(capability::Pair& control, const std::optional<std::string>& cap, capability::Kind kind,
            capability::Values first, capability::Values second) const {
    control = nullptr;
    if (auto made = table(cap, kind, first, second)) {
      control = [made](int a, int b) { return made->at(a, b); };
    }
  }

 private:
  // A CHECKED control is used for every value or not at all. One whose use depends on its
  // values (a conditional, a division, a remainder or a character output), or whose longest
  // possible result (every conversion at its widest) could outgrow the bound, is tried at every
  // value a screen asks for before it is used; for the others the corners are enough.
  std::shared_ptr<ControlTable> table(const std::optional<std::string>& cap, capability::Kind kind,
                                      capability::Values first, capability::Values second) const {
    const auto usable = fixed(cap);
    if (!usable) return nullptr;
    auto made = std::make_shared<ControlTable>(
        *usable, padding_, capability::count(first, colours_), capability::count(second, colours_));
    if (kind != capability::CHECKED) return made;
    const int first_count = capability::checked_count(first, colours_);
    const int second_count = capability::checked_count(second, colours_);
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
  }

  Padding padding_;
  int colours_;
};

}  // namespace

TerminalCaps caps_from(const TerminalDescription& d, long baud) {
  const Maker maker(d, baud);
  TerminalCaps caps;
  // In a loop over the table (made where each is named, the forty of them took 13 KB of the
  // code every run starts with).
  for (const SentControl& c : SENT_CONTROLS) {
    std::visit([&](auto to) { maker.make(caps.*to, d.*c.from, c.kind, c.first, c.second); },
               c.field);
  }
  // Auto margins are turned on only where the terminal has them.
  if (!d.am) caps.smam.clear();
  if (maker.padding().possible && maker.padding().pad == '\0') {
    caps.pad_most = static_cast<size_t>(1LL * MAX_DELAY_MS * baud / 10000 + 1);
  }
  caps.colours = d.colors;
  caps.last_cell_scrolls = d.am && !d.xenl;
  caps.am = d.am;
  caps.msgr = d.msgr;
  return caps;
}

}  // namespace capabilities
