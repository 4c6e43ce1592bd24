// Bytes as the tests and benchmarks show and read them: raw terminal and port traffic
// spelled out so a failed comparison can be read (the stand-in modem's log uses the same
// form). Whole files are read and written through files.h.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files.h"

// Printable ASCII as it is; CR, LF and the backslash as \r, \n and \\; any other byte as \xHH.
std::string escaped(std::string_view bytes);
// The reverse of escaped(). Hex digits may be of either case; an unknown escape stands for its
// character, and a \x without two hex digits for an "x".
std::string unescaped(std::string_view text);

// What a descriptor gives until its end or an error: on a non-blocking one, what is there now.
std::string read_all(int fd);

// How often `needle` occurs in `text`, overlaps counted; none for an empty one.
size_t occurrences(std::string_view text, std::string_view needle);
