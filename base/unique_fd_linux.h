#pragma once
// File descriptors (Linux): one owner that closes them, and one loop that
// writes all of a buffer.

#include <string_view>
#include <utility>

#include "base/result.h"

namespace vrn {

// Owns a file descriptor and closes it when destroyed; -1 holds nothing.
// Move-only, so a descriptor is closed exactly once, on every path.
class UniqueFd {
 public:
  UniqueFd() = default;
  explicit UniqueFd(int fd) : fd_(fd) {}
  UniqueFd(UniqueFd&& other) noexcept : fd_(other.release()) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  ~UniqueFd() { reset(); }

  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }
  // Gives up ownership without closing.
  int release() { return std::exchange(fd_, -1); }
  // Closes what it holds and takes `fd` instead.
  void reset(int fd = -1);
  // Closes now, for callers that must know whether the close succeeded (a
  // file's last write errors may only show there); true when nothing was held.
  bool close();

 private:
  int fd_ = -1;
};

// Writes every byte to the descriptor, going on after short writes and
// interruptions by a signal; the error says why it stopped.
Status writeAll(int fd, std::string_view bytes);

}  // namespace vrn
