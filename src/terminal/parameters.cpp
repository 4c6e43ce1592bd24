#include "terminal/parameters.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstdio>

namespace capabilities {
namespace {

// tiparm's own depth: it drops what is pushed beyond it.
constexpr size_t MAX_STACK = 20;

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Arithmetic wraps, as terminfo's own 32-bit evaluation does in practice, instead of
// overflowing.
int wrap(long long v) {
  return static_cast<int>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
}

// What comes between a % and its operation: [:][flags][width][.precision], read as tiparm
// reads it, and kept as the printf conversion it stands for. ok is false where tiparm would
// make something of a mistake (flags after the width, two points, a field past MAX_FIELD).
struct Format {
  std::string printf_format = "%";
  bool ok = true;
};

// Reads a format from cap[i] on; i is left at the operation's letter.
Format read_format(std::string_view cap, size_t& i) {
  Format f;
  enum { FLAGS, WIDTH, PRECISION } part = FLAGS;
  bool minus_allowed = false;
  int value = 0;
  for (; i < cap.size(); ++i) {
    const char c = cap[i];
    if (c == ':') {
      // Only so that a - after it is a flag rather than %-.
      f.ok &= part == FLAGS;
      minus_allowed = true;
    } else if (c == '#' || c == ' ' || (c == '-' && minus_allowed)) {
      f.ok &= part == FLAGS;
      f.printf_format += c;
    } else if (c == '0' && part == FLAGS) {
      f.printf_format += c;  // printf's flag for zeros in front
    } else if (is_digit(c)) {
      if (part == FLAGS) part = WIDTH;
      value = std::min(value * 10 + (c - '0'), MAX_FIELD + 1);
      f.ok &= value <= MAX_FIELD;
      f.printf_format += c;
    } else if (c == '.') {
      f.ok &= part != PRECISION;
      part = PRECISION;
      value = 0;
      f.printf_format += c;
    } else {
      break;
    }
  }
  return f;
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

std::optional<long long> binary(char op, int a, int b) {
  switch (op) {
    case '+':
      return 1LL * a + b;
    case '-':
      return 1LL * a - b;
    case '*':
      return 1LL * a * b;
    case '/':
      return b ? 1LL * a / b : 0;
    case 'm':
      return b ? 1LL * a % b : 0;
    case '&':
      return a & b;
    case '|':
      return a | b;
    case '^':
      return a ^ b;
    case '=':
      return a == b;
    case '>':
      return a > b;
    case '<':
      return a < b;
    case 'A':
      return a && b;
    case 'O':
      return a || b;
    default:
      return std::nullopt;
  }
}

// One expansion's stack, bounded as tiparm's is.
class Stack {
 public:
  bool push(int v) {
    if (depth_ == MAX_STACK) return false;
    values_[depth_++] = v;
    return true;
  }
  bool pop(int& v) {
    if (depth_ == 0) return false;
    v = values_[--depth_];
    return true;
  }

 private:
  std::array<int, MAX_STACK> values_{};
  size_t depth_ = 0;
};

}  // namespace

std::optional<std::string> expand(std::string_view cap, int p1, int p2) {
  StaticVariables statics{};
  return expand(cap, p1, p2, statics);
}

std::optional<std::string> expand(std::string_view cap, int p1, int p2, StaticVariables& statics) {
  std::array<int, 9> params{p1, p2};
  std::array<int, 26> dynamics{};
  Stack stack;
  bool incremented = false;
  std::string out;
  size_t i = 0;
  while (i < cap.size()) {
    if (out.size() > MAX_CONTROL) return std::nullopt;
    const char ch = cap[i++];
    if (ch != '%') {
      out += ch;
      continue;
    }
    const Format format = read_format(cap, i);
    if (!format.ok || i >= cap.size()) return std::nullopt;
    const char op = cap[i++];
    int a = 0, b = 0;
    switch (op) {
      case '%':
        out += '%';
        break;
      case 'd':
      case 'o':
      case 'x':
      case 'X': {
        if (!stack.pop(a)) return std::nullopt;
        // The format is checked: flags, a bounded width and precision, one conversion.
        const std::string conversion = format.printf_format + op;
        char text[2 * MAX_FIELD + 16];
        const int n = std::snprintf(text, sizeof text, conversion.c_str(), a);
        if (n < 0 || static_cast<size_t>(n) >= sizeof text) return std::nullopt;
        out.append(text, static_cast<size_t>(n));
        break;
      }
      case 'c':
        if (!stack.pop(a)) return std::nullopt;
        out += a == 0 ? '\200' : static_cast<char>(a);  // a NUL would end the string
        break;
      case 'p':
        if (i >= cap.size() || cap[i] < '1' || cap[i] > '9') return std::nullopt;
        if (!stack.push(params[cap[i++] - '1'])) return std::nullopt;
        break;
      case 'P':
      case 'g': {
        if (i >= cap.size() || !is_letter(cap[i])) return std::nullopt;
        const char name = cap[i++];
        int& var = name >= 'a' ? dynamics[name - 'a'] : statics[name - 'A'];
        if (op == 'P' ? !stack.pop(var) : !stack.push(var)) return std::nullopt;
        break;
      }
      case '\'':
        if (i + 1 >= cap.size() || cap[i + 1] != '\'') return std::nullopt;
        if (!stack.push(static_cast<unsigned char>(cap[i]))) return std::nullopt;
        i += 2;
        break;
      case '{': {
        long long n = 0;
        bool digits = false;
        for (; i < cap.size() && is_digit(cap[i]); ++i, digits = true) {
          n = std::min<long long>(n * 10 + (cap[i] - '0'), INT_MAX);
        }
        if (!digits || i >= cap.size() || cap[i] != '}') return std::nullopt;
        ++i;
        if (!stack.push(static_cast<int>(n))) return std::nullopt;
        break;
      }
      case 'i':
        // The first two parameters, once however often it is written.
        if (!incremented) {
          incremented = true;
          params[0] = wrap(params[0] + 1LL);
          params[1] = wrap(params[1] + 1LL);
        }
        break;
      case '!':
      case '~':
        if (!stack.pop(a) || !stack.push(op == '!' ? !a : ~a)) return std::nullopt;
        break;
      case '?':
      case ';':
        break;
      case 't':
        if (!stack.pop(a)) return std::nullopt;
        if (!a) i = skip_branch(cap, i, true);
        break;
      case 'e':
        i = skip_branch(cap, i, false);
        break;
      default: {
        // An arithmetic, bit or logical operation; anything else (%s and %l want string
        // parameters) cannot be used.
        if (!binary(op, 0, 1) || !stack.pop(b) || !stack.pop(a)) return std::nullopt;
        if (!stack.push(wrap(*binary(op, a, b)))) return std::nullopt;
        break;
      }
    }
  }
  if (out.size() > MAX_CONTROL) return std::nullopt;
  return out;
}

}  // namespace capabilities
