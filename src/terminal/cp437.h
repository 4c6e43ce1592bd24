// Code page 437: the PC's built-in character set, as Unicode code points.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace cp437 {

// The glyph the PC display shows for a byte. 0x00 and 0xFF show as blanks.
char32_t to_unicode(uint8_t byte);

// The byte whose glyph is the code point, if code page 437 has one.
std::optional<uint8_t> from_unicode(char32_t code_point);

// Whether the locale the environment names is UTF-8, from its name alone: the first of
// LC_ALL, LC_CTYPE and LANG that is set and not empty names it, as POSIX orders them (none: C).
// A name that says its codeset (language_territory.codeset@modifier) says it: UTF-8 is
// "UTF-8" or "utf8" in any case; C and POSIX are not UTF-8. None where the name does not say
// (no codeset in it, an alias, a path), and only loading the locale can tell.
std::optional<bool> utf8_by_name(const char* lc_all, const char* lc_ctype, const char* lang);

// Takes the terminal's character set from the environment's locale, for glyphs_for_locale: by
// its name where that says, or else by loading the locale (setlocale), which maps its files
// (some hundreds of KiB); nothing else in the program depends on the locale. Called once, by
// main.
void take_locale_from_environment();

// What each byte's glyph is written as on a terminal: UTF-8 where the locale is UTF-8 (the
// environment's, as taken above, or else the process's own), else ASCII with '?' for the
// glyphs ASCII lacks. Never a control byte.
using GlyphTable = std::array<std::string, 256>;
GlyphTable glyphs_for_locale();

}  // namespace cp437
