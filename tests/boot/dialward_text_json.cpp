// Writes the texts of tests/dialward_text.h as JSON to the file named, so the boot cases
// read the menu, the title and the messages from the same place as the C++ tests. The
// menu's six values stand as "{0}" .. "{5}".
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "dialward_text.h"

namespace {

std::string quoted(const std::string& text) {
  std::string out = "\"";
  // Unsigned, so that a byte of 0x80 or more cannot turn negative and spoil the comparison and the
  // hex digits.
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7f) {
      // An escape takes six characters and the closing null, so eight bytes are enough.
      char escape[8];
      std::snprintf(escape, sizeof escape, "\\u%04x", c);
      out += escape;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "\"";
}

std::string list(const std::vector<std::string>& items) {
  std::string out = "[";
  // The separator goes before each item but the first, so an empty list gives "[]".
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + quoted(items[i]);
  return out + "]";
}

std::string numbers(const std::vector<size_t>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); ++i) out += (i ? ", " : "") + std::to_string(items[i]);
  return out + "]";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: dialward_text_json OUTPUT.json\n", stderr);
    return 2;
  }
  std::vector<std::string> prompts;
  // Each entry is now a finished JSON array, so the outer array is joined by hand below; list()
  // would quote the entries as strings.
  for (const std::vector<std::string>& rows : EDITOR_PROMPTS) prompts.push_back(list(rows));
  std::string editors = "[";
  for (size_t i = 0; i < prompts.size(); ++i) editors += (i ? ", " : "") + prompts[i];
  editors += "]";
  // The second half of each pair is JSON already and is written as it stands, so plain text has to
  // pass through quoted() or list() here. The file keeps this order.
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"menu_lines", list(menu_lines({"{0}", "{1}", "{2}", "{3}", "{4}", "{5}"}))},
      {"defaults", list({DEFAULTS.begin(), DEFAULTS.end()})},
      {"response_row", quoted(RESPONSE_ROW)},
      {"title_words", list(TITLE_WORDS)},
      {"credits", list(CREDITS)},
      {"credit_indents", numbers(CREDIT_INDENTS)},
      {"title_credits_offset", std::to_string(TITLE_CREDITS_OFFSET)},
      {"setup_title_row", std::to_string(SETUP_TITLE_ROW)},
      {"init_title_row", std::to_string(INIT_TITLE_ROW)},
      {"title_prompt_row", std::to_string(TITLE_PROMPT_ROW)},
      {"title_prompt", quoted(TITLE_PROMPT)},
      {"init_progress", quoted(INIT_PROGRESS)},
      {"init_done", quoted(INIT_DONE)},
      {"config_error", quoted(CONFIG_ERROR)},
      {"not_initialised", quoted(NOT_INITIALISED)},
      {"editor_prompts", editors},
      {"exit_question", quoted(EXIT_QUESTION)},
      {"summary_rows", list(SUMMARY_ROWS)},
      {"summary_prompt", quoted(SUMMARY_PROMPT)},
      {"page_prompt", quoted(PAGE_PROMPT)},
  };
  std::string json = "{\n";
  for (size_t i = 0; i < fields.size(); ++i) {
    json += "  " + quoted(fields[i].first) + ": " + fields[i].second;
    // JSON allows no comma after the last field.
    json += i + 1 < fields.size() ? ",\n" : "\n";
  }
  json += "}\n";
  std::FILE* out = std::fopen(argv[1], "w");
  if (!out) return 1;
  const bool written = std::fputs(json.c_str(), out) >= 0;
  // fputs() may only fill a buffer, so a full disk can show first in fclose(). Closing comes first
  // in the test so that it happens even after a failed write.
  return std::fclose(out) == 0 && written ? 0 : 1;
}
