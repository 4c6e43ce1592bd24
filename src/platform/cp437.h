// Code page 437: the PC's built-in character set, as Unicode code points.
#pragma once

#include <cstdint>
#include <optional>

namespace cp437 {

// The glyph the PC display shows for a byte. 0x00 and 0xFF show as blanks.
char32_t to_unicode(uint8_t byte);

// The byte whose glyph is the code point, if code page 437 has one.
std::optional<uint8_t> from_unicode(char32_t code_point);

}  // namespace cp437
