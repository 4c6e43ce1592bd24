// A terminal emulator (libvterm) standing in for the user's terminal: bytes in, cells out.
// The pseudo-terminal harness reads the real binary's screen through one; the renderer's tests
// feed one the frames they render and compare its cells with the screen model.
#pragma once

#include <string>
#include <string_view>
#include <utility>

struct VTerm;
struct VTermScreen;

class Emulator {
 public:
  struct Cell {
    std::string text;  // UTF-8, empty for the right half of a wide glyph
    int fg, bg;        // palette index 0-255, -1 for the terminal default, -2 for direct RGB
    bool bold, blink;
  };

  Emulator(int rows, int cols);
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  void feed(std::string_view bytes);
  void resize(int rows, int cols);
  // What the emulator answered (device attributes and the like) since the last call.
  std::string take_reply();

  std::string row_raw(int r) const;  // full width, blanks as spaces
  Cell cell(int r, int c) const;
  bool cursor_visible() const { return cursor_visible_; }
  std::pair<int, int> cursor() const;  // (row, col)
  bool alt_screen_used() const { return alt_screen_used_; }
  int rows() const { return rows_; }
  int cols() const { return cols_; }

 private:
  static int on_termprop(int prop, void* value, void* user);
  static void on_output(const char* bytes, size_t len, void* user);

  VTerm* vt_ = nullptr;
  VTermScreen* screen_ = nullptr;
  int rows_, cols_;
  bool cursor_visible_ = true;
  bool alt_screen_used_ = false;
  std::string reply_;
};
