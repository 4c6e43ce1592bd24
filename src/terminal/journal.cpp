#include "terminal/journal.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "terminal/cp437.h"

namespace {

// Writes the line if the descriptor takes it without waiting, else drops it. A socket (the
// journal's stream) is asked not to wait; anything else is polled first, and a line is far
// shorter than what a pipe then takes at once.
void write_line_if_taken(int fd, const std::string& line) {
  ssize_t n = send(fd, line.data(), line.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
  if (n >= 0 || errno != ENOTSOCK) return;
  pollfd p{fd, POLLOUT, 0};
  if (poll(&p, 1, 0) == 1 && (p.revents & POLLOUT)) {
    [[maybe_unused]] ssize_t ignored = write(fd, line.data(), line.size());
  }
}

class Journal final : public Display {
 public:
  Journal(Screen& screen, int fd) : screen_(screen), fd_(fd), glyphs_(cp437::glyphs_for_locale()) {
    screen_.set_teletype(&pending_);
  }
  ~Journal() override {
    screen_.set_teletype(nullptr);
    end_row();
  }

  void present(const Screen&) override {
    for (const TeletypeEvent& event : pending_) {
      switch (event.kind) {
        case TeletypeEvent::GLYPH:
          put(event.glyph);
          break;
        case TeletypeEvent::CR:
          col_ = 0;
          break;
        case TeletypeEvent::BS:
          if (col_ > 0) --col_;
          break;
        case TeletypeEvent::LF:
          end_row();
          break;
      }
    }
    pending_.clear();
  }
  void repaint() override {}
  void hand_back() override {}
  bool shows(int) const override { return false; }
  int backlog_fd() const override { return -1; }

 private:
  void put(unsigned char glyph) {
    if (col_ >= row_.size()) row_.resize(col_ + 1, ' ');
    row_[col_++] = static_cast<char>(glyph);
  }

  void end_row() {
    row_.erase(row_.find_last_not_of(' ') + 1);
    if (!row_.empty()) {
      std::string line;
      for (unsigned char b : row_) line += glyphs_[b];
      write_line_if_taken(fd_, line + "\n");
    }
    row_.clear();
    col_ = 0;
  }

  Screen& screen_;
  int fd_;
  cp437::GlyphTable glyphs_;
  TeletypeFeed pending_;
  std::string row_;  // the row being written, as bytes
  size_t col_ = 0;
};

}  // namespace

std::unique_ptr<Display> open_journal(Screen& screen, int fd) {
  return std::make_unique<Journal>(screen, fd);
}
