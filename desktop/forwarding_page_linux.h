#pragma once
// Opening an address that carries a secret without it standing on a command
// line, which every user of the machine can read in /proc. The browser is
// handed a page that only this user can read and that forwards it to the
// address: through the desktop portal, which takes the open file (and gives
// a confined browser, which cannot read the runtime folder, a document path
// of its own), or else by the page's path.

#include <chrono>
#include <deque>
#include <filesystem>
#include <string>

#include "base/mutex.h"
#include "base/result.h"
#include "base/unique_fd_linux.h"
#include "runtime/tasks.h"

namespace vrn {

// The text of a page that sends the browser on to `address` at once.
std::string forwardingPageText(const std::string& address);

struct ForwardingPage {
  std::filesystem::path path;
  UniqueFd file;  // open for reading
};

// The pages written, each removed once its time is up (by then the browser
// has long read it) and every one still there when the object goes.
class ForwardingPages {
 public:
  // Long enough for a browser that has to start first, on a slow disk.
  static constexpr std::chrono::milliseconds kLifetime = std::chrono::seconds(60);

  explicit ForwardingPages(std::chrono::milliseconds lifetime = kLifetime) : lifetime_(lifetime) {}
  ~ForwardingPages();
  ForwardingPages(const ForwardingPages&) = delete;
  ForwardingPages& operator=(const ForwardingPages&) = delete;

  // Writes a page that forwards to `address`: a new file, 0600, in the
  // user's runtime folder.
  Result<ForwardingPage> write(const std::string& address) EXCLUDES(mutex_);

 private:
  struct Kept {
    std::filesystem::path path;
    std::chrono::steady_clock::time_point due;
  };

  void keep(const std::filesystem::path& path) EXCLUDES(mutex_);
  void removeWhenDue() EXCLUDES(mutex_);

  const std::chrono::milliseconds lifetime_;
  Mutex mutex_;
  CondVar changed_;
  std::deque<Kept> kept_ GUARDED_BY(mutex_);  // oldest first
  bool removing_ GUARDED_BY(mutex_) = false;  // a task removes them
  bool ending_ GUARDED_BY(mutex_) = false;
  TaskGroup remover_;  // last: it waits for the task before the rest goes
};

// Hands the open file to the desktop portal (OpenURI.OpenFile) on a bus
// connection of its own; true when the portal took it. False at once
// without a session bus, and after a few seconds at most when the bus or
// the portal does not answer.
bool openFileThroughPortal(int file);

}  // namespace vrn
