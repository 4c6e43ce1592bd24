/*
 * Queues frames as one run of bytes and writes as much as the descriptor takes. taken_ counts the
 * bytes already written from the front, and cuts_ holds piece ends as offsets into the same
 * buffer. All three are therefore reset together once it empties.
 */
#include "terminal/outbox.h"

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

#include "core/signals.h"

Frame& Frame::operator+=(const Frame& other) {
  const size_t base = bytes_.size();
  bytes_ += other.bytes_;
  for (size_t cut : other.cuts_) cuts_.push_back(base + cut);
  return *this;
}

void Frame::swap(Frame& other) noexcept {
  bytes_.swap(other.bytes_);
  cuts_.swap(other.cuts_);
}

void Outbox::add(const Frame& frame) {
  if (gone_) return;
  const size_t base = bytes_.size();
  bytes_ += frame.bytes();
  for (size_t cut : frame.cuts()) cuts_.push_back(base + cut);
}

bool Outbox::send() {
  while (taken_ < bytes_.size() && !gone_) {
    ssize_t n = write_(fd_, bytes_.data() + taken_, bytes_.size() - taken_);
    if (n > 0) {
      taken_ += static_cast<size_t>(n);
    } else if (n < 0 && errno == EINTR) {
      continue;
    } else if (n < 0 && errno == EAGAIN) {
      return false;
    } else {
      // The loop ends here and the rest is cleared, so send() returns true; gone() tells this from
      // success.
      gone_ = true;  // hung up: what is left can never be shown
    }
  }
  bytes_.clear();
  cuts_.clear();
  taken_ = 0;
  return true;
}

std::string Outbox::take_rest() {
  std::string rest = bytes_.substr(taken_);
  bytes_.clear();
  cuts_.clear();
  taken_ = 0;
  return rest;
}

void Outbox::drop_after_current_piece() {
  if (taken_ == 0) {
    bytes_.clear();
    cuts_.clear();
    return;
  }
  // A cut equal to taken_ counts: with cuts 3, 8, 12, a taken_ of 5 keeps bytes up to 8, and 8
  // leaves nothing waiting.
  auto cut = std::lower_bound(cuts_.begin(), cuts_.end(), taken_);
  size_t end = cut == cuts_.end() ? bytes_.size() : *cut;
  bytes_.resize(end);
  cuts_.erase(cut == cuts_.end() ? cut : cut + 1, cuts_.end());
}

bool Outbox::send_all(int bound_ms) {
  const timespec bound{bound_ms / 1000, (bound_ms % 1000) * 1000000L};
  while (!send()) {
    pollfd p{fd_, POLLOUT, 0};
    int ready = signals::wait(&p, 1, &bound);
    // The bound starts afresh after each send(), so only one full wait without room gives up.
    if (ready == 0) return false;
  }
  return true;
}
