#include "terminal/capabilities.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>
#include <memory>
#include <unordered_map>

namespace capabilities {
namespace {

// Deeper than any real capability goes; a deeper one is not one.
constexpr size_t MAX_STACK = 32;
// The widest %d field or precision a real capability uses is 3 or so.
constexpr int MAX_FIELD = 32;
// A fixed capability longer than this is not a terminal's control.
constexpr size_t MAX_FIXED = 1024;
// The longest $<..> mark that is taken as a broken delay rather than text.
constexpr size_t MAX_MARK = 40;

// Arithmetic wraps, as in terminfo's own 32-bit evaluation, instead of overflowing.
int wrap(long long v) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// After a false %t: to just after the matching %e or %; (else_too), or the matching %;. An
// unterminated conditional runs to the end, as terminfo's own evaluation does.
size_t skip_branch(std::string_view cap, size_t i, bool else_too) {
  int level = 0;
  while (i < cap.size()) {
    if (cap[i++] != '%' || i >= cap.size()) continue;
    const char op = cap[i++];
    if (op == '?') {
      ++level;
    } else if (op == ';') {
      if (level == 0) return i;
      --level;
    } else if (op == 'e' && level == 0 && else_too) {
      return i;
    }
  }
  return i;
}

// A %[[:]flags][width[.precision]]{d,o,x,X} conversion starting at cap[i] (just after the %);
// false when it is not one (or %s, which needs a string parameter).
bool format_number(std::string_view cap, size_t& i, int value, std::string& out) {
  bool left = false, plus = false, space = false, alternate = false;
  if (cap[i] == ':') {
    ++i;
    for (; i < cap.size() && std::string_view("-+# ").find(cap[i]) != std::string_view::npos; ++i) {
      left |= cap[i] == '-';
      plus |= cap[i] == '+';
      space |= cap[i] == ' ';
      alternate |= cap[i] == '#';
    }
  } else {
    for (; i < cap.size() && (cap[i] == '#' || cap[i] == ' '); ++i) {
      space |= cap[i] == ' ';
      alternate |= cap[i] == '#';
    }
  }
  auto field = [&](int& n) {
    for (; i < cap.size() && cap[i] >= '0' && cap[i] <= '9'; ++i) {
      n = n * 10 + (cap[i] - '0');
      if (n > MAX_FIELD) return false;
    }
    return true;
  };
  int width = 0, precision = -1;
  if (!field(width)) return false;
  if (i < cap.size() && cap[i] == '.') {
    ++i;
    precision = 0;
    if (!field(precision)) return false;
  }
  if (i >= cap.size()) return false;
  const char conv = cap[i++];
  int base = 10;
  if (conv == 'o') {
    base = 8;
  } else if (conv == 'x' || conv == 'X') {
    base = 16;
  } else if (conv != 'd') {
    return false;
  }
  const bool negative = base == 10 && value < 0;
  // o and x print the bits as unsigned, as printf does.
  uint64_t magnitude = base == 10 ? (negative ? 0 - static_cast<int64_t>(value) : value)
                                  : static_cast<uint32_t>(value);
  const char* digits = conv == 'X' ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string number;
  for (; magnitude; magnitude /= base) number.insert(number.begin(), digits[magnitude % base]);
  if (precision < 0 && number.empty()) number = "0";
  if (static_cast<int>(number.size()) < precision) number.insert(0, precision - number.size(), '0');
  std::string prefix;
  if (negative) {
    prefix = "-";
  } else if (base == 10 && plus) {
    prefix = "+";
  } else if (base == 10 && space) {
    prefix = " ";
  }
  if (alternate && base == 8 && (number.empty() || number[0] != '0')) number.insert(0, "0");
  if (alternate && base == 16 && value != 0) prefix = conv == 'X' ? "0X" : "0x";
  std::string text = prefix + number;
  if (static_cast<int>(text.size()) < width) {
    text.insert(left ? text.size() : 0, width - text.size(), ' ');
  }
  out += text;
  return true;
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A fixed capability as it can be sent: none when absent or unusable.
std::optional<std::string> fixed(const std::optional<std::string>& cap) {
  if (!cap || cap->size() > MAX_FIXED) return std::nullopt;
  return cap;
}

}  // namespace

std::optional<std::string> expand(std::string_view cap, int p1, int p2) {
  std::array<int, 9> params{p1, p2};
  std::array<int, 52> vars{};
  std::array<int, MAX_STACK> stack{};
  size_t depth = 0;
  std::string out;
  auto push = [&](int v) {
    if (depth == MAX_STACK) return false;
    stack[depth++] = v;
    return true;
  };
  auto pop = [&](int& v) {
    if (depth == 0) return false;
    v = stack[--depth];
    return true;
  };
  auto var = [&](char c) -> int& { return vars[c >= 'a' ? c - 'a' : 26 + c - 'A']; };
  size_t i = 0;
  while (i < cap.size()) {
    if (out.size() > MAX_CONTROL) return std::nullopt;
    const char ch = cap[i++];
    if (ch != '%') {
      out += ch;
      continue;
    }
    if (i >= cap.size()) return std::nullopt;
    const char op = cap[i++];
    int a = 0, b = 0;
    switch (op) {
      case '%':
        out += '%';
        break;
      case 'c':
        if (!pop(a)) return std::nullopt;
        out += a == 0 ? '\200' : static_cast<char>(a);  // a NUL would end the string
        break;
      case 'p':
        if (i >= cap.size() || cap[i] < '1' || cap[i] > '9') return std::nullopt;
        if (!push(params[cap[i++] - '1'])) return std::nullopt;
        break;
      case 'P':
        if (i >= cap.size() || !is_letter(cap[i]) || !pop(a)) return std::nullopt;
        var(cap[i++]) = a;
        break;
      case 'g':
        if (i >= cap.size() || !is_letter(cap[i]) || !push(var(cap[i++]))) return std::nullopt;
        break;
      case '\'':
        if (i + 1 >= cap.size() || cap[i + 1] != '\'') return std::nullopt;
        if (!push(static_cast<unsigned char>(cap[i]))) return std::nullopt;
        i += 2;
        break;
      case '{': {
        long long n = 0;
        bool digits = false;
        for (; i < cap.size() && cap[i] >= '0' && cap[i] <= '9'; ++i, digits = true) {
          n = std::min<long long>(n * 10 + (cap[i] - '0'), INT_MAX);
        }
        if (!digits || i >= cap.size() || cap[i] != '}') return std::nullopt;
        ++i;
        if (!push(static_cast<int>(n))) return std::nullopt;
        break;
      }
      case 'i':
        params[0] = wrap(params[0] + 1LL);
        params[1] = wrap(params[1] + 1LL);
        break;
      case '+':
      case '-':
      case '*':
      case '/':
      case 'm':
      case '&':
      case '|':
      case '^':
      case '=':
      case '>':
      case '<':
      case 'A':
      case 'O': {
        if (!pop(b) || !pop(a)) return std::nullopt;
        long long r = 0;
        switch (op) {
          case '+':
            r = 1LL * a + b;
            break;
          case '-':
            r = 1LL * a - b;
            break;
          case '*':
            r = 1LL * a * b;
            break;
          case '/':
            r = b ? 1LL * a / b : 0;
            break;
          case 'm':
            r = b ? 1LL * a % b : 0;
            break;
          case '&':
            r = a & b;
            break;
          case '|':
            r = a | b;
            break;
          case '^':
            r = a ^ b;
            break;
          case '=':
            r = a == b;
            break;
          case '>':
            r = a > b;
            break;
          case '<':
            r = a < b;
            break;
          case 'A':
            r = a && b;
            break;
          case 'O':
            r = a || b;
            break;
        }
        push(wrap(r));
        break;
      }
      case '!':
      case '~':
        if (!pop(a)) return std::nullopt;
        push(op == '!' ? !a : ~a);
        break;
      case '?':
      case ';':
        break;
      case 't':
        if (!pop(a)) return std::nullopt;
        if (!a) i = skip_branch(cap, i, true);
        break;
      case 'e':
        i = skip_branch(cap, i, false);
        break;
      default:
        // A number conversion, which pops its value; anything else (%s and %l want string
        // parameters) cannot be used.
        --i;
        if (!pop(a) || !format_number(cap, i, a, out)) return std::nullopt;
        break;
    }
  }
  if (out.size() > MAX_CONTROL) return std::nullopt;
  return out;
}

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

namespace {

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
