#pragma once
// A Windows kernel handle (file, process, thread, pipe, mutex, event) with
// one owner that closes it. The header names no Windows type, so a file that
// holds one need not include <windows.h>: a HANDLE is a void*.

#include <utility>

namespace vrn {

// Owns a kernel handle and closes it when destroyed. Empty is null; the
// INVALID_HANDLE_VALUE that some functions return on failure is taken as
// empty too, so every owner tests one way. Move-only.
class UniqueHandle {
 public:
  using Native = void*;

  UniqueHandle() = default;
  explicit UniqueHandle(Native handle) : handle_(normalised(handle)) {}
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.release()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) reset(other.release());
    return *this;
  }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  ~UniqueHandle() { reset(); }

  Native get() const { return handle_; }
  explicit operator bool() const { return handle_ != nullptr; }
  // Gives up ownership without closing.
  Native release() { return std::exchange(handle_, nullptr); }
  // Closes what it holds and takes `handle` instead.
  void reset(Native handle = nullptr);
  // Closes now; false when CloseHandle fails. True when nothing was held.
  bool close();
  // Closes what it holds and lends its slot to a function that returns a
  // handle through a pointer (CreatePipe).
  Native* put() {
    reset();
    return &handle_;
  }

 private:
  static Native normalised(Native handle);

  Native handle_ = nullptr;
};

}  // namespace vrn
