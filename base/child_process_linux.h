#pragma once
// A helper process that lives as long as the program wants it to (Linux): it
// reads what the program sends on its standard input, and the end of that
// input tells it to finish. Its standard input is a socket, so the child may
// also answer on it; the program hears the answer once the child has ended.

#include <sys/types.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/mutex.h"
#include "base/result.h"
#include "base/unique_fd_linux.h"

namespace vrn {

class ChildProcess {
 public:
  // Starts the program with a connection to its standard input. onExit runs
  // on a thread of the child's own once it has ended, with its exit code
  // (128 + the signal when a signal ended it) and what it wrote back on its
  // standard input (the first 4 KiB).
  using OnExit = std::function<void(int exitCode, std::string_view answer)>;
  static Result<std::unique_ptr<ChildProcess>> start(const std::string& program, const std::vector<std::string>& args,
                                                     OnExit onExit);

  // Ends the child's input and waits for it to end; one that does not
  // within a few seconds is ended by force.
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // Sends bytes to the child's standard input; false once it is gone.
  bool send(std::string_view bytes);
  bool running() const { return running_.load(); }
  pid_t pid() const { return pid_; }

 private:
  ChildProcess(pid_t pid, UniqueFd input) : pid_(pid), input_(std::move(input)) {}

  const pid_t pid_;
  UniqueFd input_;
  std::atomic<bool> running_{true};
  // Only for waiting: running_ is read without it.
  Mutex mutex_;
  CondVar ended_;
  std::thread watcher_;
};

}  // namespace vrn
