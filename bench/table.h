// The results table the benchmark programs print: sections, measured rows, and targets with
// their verdicts, counted so a program can exit non-zero when one fails.
#pragma once

#include <cstdio>
#include <string>

inline int failed_targets = 0;

inline void section(const char* title) {
  std::printf("\n%s\n", title);
}

inline void row(const std::string& what, const std::string& value) {
  std::printf("  %-64s %s\n", what.c_str(), value.c_str());
}

inline void target(const std::string& what, const std::string& value, bool pass) {
  if (!pass) ++failed_targets;
  std::printf("  %-64s %-28s %s\n", what.c_str(), value.c_str(), pass ? "PASS" : "FAIL");
}

inline std::string fmt(const char* format, double a, double b = 0, double c = 0) {
  char text[160];
  std::snprintf(text, sizeof text, format, a, b, c);
  return text;
}
