/*
 * Maps code page 437 bytes to Unicode and back, and writes each byte's glyph as the string a
 * terminal gets. Two constant tables hold the glyphs, and the way back is a sorted copy made from
 * them. Whether glyphs go out as UTF-8 hangs on utf8_named, which take_locale_from_environment
 * sets and glyphs_for_locale reads through locale_is_utf8. The first must therefore run before the
 * second, or the process's current locale decides.
 */
#include "terminal/cp437.h"

#include <langinfo.h>

#include <algorithm>
#include <array>
#include <clocale>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <utility>

namespace cp437 {
namespace {

// Glyphs for 0x00-0x1F and 0x7F-0xFF; 0x20-0x7E are ASCII.
constexpr char32_t LOW[32] = {
    0x0020, 0x263A, 0x263B, 0x2665, 0x2666, 0x2663, 0x2660, 0x2022,  //
    0x25D8, 0x25CB, 0x25D9, 0x2642, 0x2640, 0x266A, 0x266B, 0x263C,  //
    0x25BA, 0x25C4, 0x2195, 0x203C, 0x00B6, 0x00A7, 0x25AC, 0x21A8,  //
    0x2191, 0x2193, 0x2192, 0x2190, 0x221F, 0x2194, 0x25B2, 0x25BC,
};

// Indexed by byte - 0x7F, so 0x80 is HIGH[1], U+00C7.
constexpr char32_t HIGH[129] = {
    0x2302,                                                          // 0x7F
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 0x80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  //
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 0x90
    0x00FF, 0x00D6, 0x00DC, 0x00A2, 0x00A3, 0x00A5, 0x20A7, 0x0192,  //
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // 0xA0
    0x00BF, 0x2310, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  //
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x2561, 0x2562, 0x2556,  // 0xB0
    0x2555, 0x2563, 0x2551, 0x2557, 0x255D, 0x255C, 0x255B, 0x2510,  //
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x255E, 0x255F,  // 0xC0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x2567,  //
    0x2568, 0x2564, 0x2565, 0x2559, 0x2558, 0x2552, 0x2553, 0x256B,  // 0xD0
    0x256A, 0x2518, 0x250C, 0x2588, 0x2584, 0x258C, 0x2590, 0x2580,  //
    0x03B1, 0x00DF, 0x0393, 0x03C0, 0x03A3, 0x03C3, 0x00B5, 0x03C4,  // 0xE0
    0x03A6, 0x0398, 0x03A9, 0x03B4, 0x221E, 0x03C6, 0x03B5, 0x2229,  //
    0x2261, 0x00B1, 0x2265, 0x2264, 0x2320, 0x2321, 0x00F7, 0x2248,  // 0xF0
    0x00B0, 0x2219, 0x00B7, 0x221A, 0x207F, 0x00B2, 0x25A0, 0x00A0,  //
};

// (code point, byte) for every non-ASCII glyph, sorted for lookup.
using ReverseTable = std::array<std::pair<char32_t, uint8_t>, 32 + 129 - 1>;

// Starts at 1 because byte 0 shows a space, which belongs to 0x20. That leaves 31 + 129 = 160
// entries, exactly the array's size.
ReverseTable make_reverse_table() {
  ReverseTable table{};
  size_t n = 0;
  for (int b = 1; b < 32; ++b) table[n++] = {LOW[b], static_cast<uint8_t>(b)};
  for (int b = 0x7F; b <= 0xFF; ++b) table[n++] = {HIGH[b - 0x7F], static_cast<uint8_t>(b)};
  std::sort(table.begin(), table.end());
  return table;
}

}  // namespace

char32_t to_unicode(uint8_t byte) {
  if (byte < 0x20) return LOW[byte];
  if (byte < 0x7F) return byte;
  return HIGH[byte - 0x7F];
}

std::optional<uint8_t> from_unicode(char32_t code_point) {
  if (code_point >= 0x20 && code_point < 0x7F) return static_cast<uint8_t>(code_point);
  static const ReverseTable table = make_reverse_table();
  // Pairs compare by code point first, and 0 is the lowest byte, so the search lands on the code
  // point's own entry if there is one. Control codes such as U+000A find none.
  auto it = std::lower_bound(table.begin(), table.end(), std::make_pair(code_point, uint8_t{0}));
  if (it == table.end() || it->first != code_point) return std::nullopt;
  return it->second;
}

}  // namespace cp437

namespace cp437 {
namespace {

// Three bytes at most, enough up to U+FFFF and so for both tables: U+2588 becomes E2 96 88.
void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

// What the environment's locale name said, where it said (take_locale_from_environment).
std::optional<bool> utf8_named;

}  // namespace

std::optional<bool> utf8_by_name(const char* lc_all, const char* lc_ctype, const char* lang) {
  const char* name = "C";
  for (const char* candidate : {lc_all, lc_ctype, lang}) {
    if (candidate && *candidate) {
      name = candidate;
      break;
    }
  }
  const std::string_view n(name);
  if (n == "C" || n == "POSIX") return false;
  // A path names a locale's files, not its codeset.
  if (n.find('/') != std::string_view::npos) return std::nullopt;
  const size_t dot = n.find('.');
  if (dot == std::string_view::npos) return std::nullopt;
  // Without an '@' the count is huge and substr stops at the end of the name. In
  // "ca_ES.UTF-8@valencia" it is 11 - 5 - 1 = 5, giving "UTF-8".
  const std::string_view codeset = n.substr(dot + 1, n.find('@', dot) - dot - 1);
  std::string folded;
  for (char c : codeset) {
    // Folded by hand, as tolower would depend on the locale being worked out here.
    if (c != '-' && c != '_') folded += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
  }
  return folded == "utf8";
}

void take_locale_from_environment() {
  utf8_named = utf8_by_name(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
  // If loading fails the process keeps the locale it had, and nl_langinfo answers for that one.
  if (!utf8_named) setlocale(LC_CTYPE, "");
}

namespace {

bool locale_is_utf8() {
  if (utf8_named) return *utf8_named;
  return std::strcmp(nl_langinfo(CODESET), "UTF-8") == 0;
}

}  // namespace

GlyphTable glyphs_for_locale() {
  const bool utf8 = locale_is_utf8();
  GlyphTable glyphs;
  for (int b = 0; b < 256; ++b) {
    char32_t cp = to_unicode(static_cast<uint8_t>(b));
    // Byte 0xFF's no-break space becomes a plain one, or an ASCII terminal would show '?' for a
    // blank.
    if (cp == 0xA0) cp = ' ';
    if (utf8 || cp < 0x80) {
      append_utf8(glyphs[b], cp);
    } else {
      glyphs[b] += '?';
    }
  }
  return glyphs;
}

}  // namespace cp437
