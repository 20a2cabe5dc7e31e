#include <windows.h>

#include <utility>

#include "base/unique_handle_win.h"
#include "base/wide_text_win.h"
#include "runtime/instance_guard.h"

namespace vrn {
namespace {

class WinInstanceGuard final : public InstanceGuard {
 public:
  explicit WinInstanceGuard(const std::string& name)
      : mutexName_(L"Local\\" + toWide(name) + L"-running"),
        // Every instance creates or opens the event; automatic reset, not
        // signalled. A failure is not reported: the instance then simply
        // cannot be asked to quit.
        quit_(CreateEventW(nullptr, FALSE, FALSE, (L"Local\\" + toWide(name) + L"-quit").c_str())) {}

  Outcome tryAcquire() override {
    // Created not owned and never waited on; the handle stays open for the
    // life of the process.
    UniqueHandle handle(CreateMutexW(nullptr, FALSE, mutexName_.c_str()));
    if (handle && GetLastError() == ERROR_ALREADY_EXISTS) return Outcome::AlreadyRunning;
    running_ = std::move(handle);
    return Outcome::Acquired;
  }

  void signalQuit() override {
    if (quit_) SetEvent(quit_.get());
  }

  void resetQuit() override {
    if (quit_) ResetEvent(quit_.get());
  }

  void waitQuit() override {
    if (quit_) {
      WaitForSingleObject(quit_.get(), INFINITE);
    } else {
      Sleep(INFINITE);
    }
  }

 private:
  std::wstring mutexName_;
  UniqueHandle quit_;
  UniqueHandle running_;
};

}  // namespace

std::unique_ptr<InstanceGuard> makeInstanceGuard(const std::string& name) {
  return std::make_unique<WinInstanceGuard>(name);
}

}  // namespace vrn
