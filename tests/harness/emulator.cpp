/*
 * Wraps a libvterm terminal so tests can feed it bytes and read back its screen. feed() drives the
 * parser, which calls on_termprop() and on_output() while it runs; these record cursor visibility,
 * use of the alternate screen and pending replies in the object. Cell contents and the cursor
 * position are not stored here but asked of libvterm at each call. Rows and columns count from 0.
 */
#include "emulator.h"

#include <vterm.h>

#include <cstdint>

namespace {

// The lead byte tells the length and each later byte carries six bits: U+00E9 becomes C3 (0xC0 |
// 3) and A9 (0x80 | 0x29).
void append_utf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

int color_index(const VTermColor& color, bool is_default) {
  // The default mark comes first, since a default colour also holds an indexed or RGB value that
  // would be reported instead.
  if (is_default) return -1;
  if (VTERM_COLOR_IS_INDEXED(&color)) return color.indexed.idx;
  return -2;
}

// libvterm marks the right half of a wide glyph this way.
constexpr uint32_t WIDE_CONTINUATION = 0xFFFFFFFF;

// A blank cell reads as a space; the right half of a wide glyph as nothing.
std::string cell_text(const VTermScreenCell& cell) {
  if (cell.chars[0] == 0) return " ";
  std::string text;
  // Tested before the loop, which would encode the marker as if it were a character.
  if (cell.chars[0] == WIDE_CONTINUATION) return text;
  // A cell can hold a base character with combining ones after it; a zero ends the list early.
  for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && cell.chars[i]; ++i) {
    append_utf8(text, cell.chars[i]);
  }
  return text;
}

}  // namespace

int Emulator::on_termprop(int prop, void* value, void* user) {
  auto* self = static_cast<Emulator*>(user);
  const auto* val = static_cast<VTermValue*>(value);
  if (prop == VTERM_PROP_CURSORVISIBLE) self->cursor_visible_ = val->boolean;
  // Set once and kept: going back to the normal screen does not clear it.
  if (prop == VTERM_PROP_ALTSCREEN && val->boolean) self->alt_screen_used_ = true;
  return 1;
}

void Emulator::on_output(const char* bytes, size_t len, void* user) {
  static_cast<Emulator*>(user)->reply_.append(bytes, len);
}

Emulator::Emulator(int rows, int cols) : rows_(rows), cols_(cols) {
  // libvterm keeps the pointer to this table rather than a copy, so it must outlive the
  // constructor.
  static const VTermScreenCallbacks callbacks = {
      .damage = nullptr,
      .moverect = nullptr,
      .movecursor = nullptr,
      .settermprop = [](VTermProp prop, VTermValue* val,
                        void* user) { return on_termprop(prop, val, user); },
      .bell = nullptr,
      .resize = nullptr,
      .sb_pushline = nullptr,
      .sb_popline = nullptr};
  vt_ = vterm_new(rows, cols);
  vterm_set_utf8(vt_, 1);
  vterm_output_set_callback(vt_, on_output, this);
  screen_ = vterm_obtain_screen(vt_);
  // Without an alternate buffer libvterm swallows the switch and a test could not see it.
  vterm_screen_enable_altscreen(screen_, 1);
  vterm_screen_set_callbacks(screen_, &callbacks, this);
  // The reset comes after the callbacks are set, so the properties it initialises reach
  // on_termprop() too.
  vterm_screen_reset(screen_, 1);
}

Emulator::~Emulator() {
  // This frees the screen as well, which belongs to the terminal.
  vterm_free(vt_);
}

void Emulator::feed(std::string_view bytes) {
  vterm_input_write(vt_, bytes.data(), bytes.size());
}

void Emulator::resize(int rows, int cols) {
  vterm_set_size(vt_, rows, cols);
  // row_raw() walks cols_ columns, so the stored size must follow libvterm's.
  rows_ = rows;
  cols_ = cols;
}

std::string Emulator::take_reply() {
  // The swap leaves the pending reply empty, so no answer is handed out twice.
  std::string reply;
  reply.swap(reply_);
  return reply;
}

std::string Emulator::row_raw(int r) const {
  std::string text;
  for (int c = 0; c < cols_; ++c) {
    VTermScreenCell cell{};
    vterm_screen_get_cell(screen_, VTermPos{r, c}, &cell);
    // The text covers every column but may have fewer characters than columns, as a wide glyph
    // fills two cells and adds text only for the first.
    text += cell_text(cell);
  }
  return text;
}

Emulator::Cell Emulator::cell(int r, int c) const {
  VTermScreenCell vc{};
  vterm_screen_get_cell(screen_, VTermPos{r, c}, &vc);
  Cell cell{};
  cell.text = cell_text(vc);
  cell.fg = color_index(vc.fg, VTERM_COLOR_IS_DEFAULT_FG(&vc.fg));
  cell.bg = color_index(vc.bg, VTERM_COLOR_IS_DEFAULT_BG(&vc.bg));
  cell.bold = vc.attrs.bold;
  cell.blink = vc.attrs.blink;
  return cell;
}

std::pair<int, int> Emulator::cursor() const {
  VTermPos pos{};
  vterm_state_get_cursorpos(vterm_obtain_state(vt_), &pos);
  return {pos.row, pos.col};
}
