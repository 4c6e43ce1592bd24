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

// What each byte's glyph is written as on a terminal: UTF-8 where the locale (set by main)
// is UTF-8, else ASCII with '?' for the glyphs ASCII lacks. Never a control byte.
using GlyphTable = std::array<std::string, 256>;
GlyphTable glyphs_for_locale();

}  // namespace cp437
