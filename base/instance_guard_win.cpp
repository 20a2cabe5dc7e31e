#include <windows.h>

#include "base/instance_guard.h"
#include "base/wide_text_win.h"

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

  ~WinInstanceGuard() override {
    if (running_) CloseHandle(running_);
    if (quit_) CloseHandle(quit_);
  }

  Outcome tryAcquire() override {
    // Created not owned and never waited on; the handle stays open for the
    // life of the process.
    HANDLE handle = CreateMutexW(nullptr, FALSE, mutexName_.c_str());
    if (handle != nullptr && GetLastError() == ERROR_ALREADY_EXISTS) {
      CloseHandle(handle);
      return Outcome::AlreadyRunning;
    }
    running_ = handle;
    return Outcome::Acquired;
  }

  void signalQuit() override {
    if (quit_) SetEvent(quit_);
  }

  void resetQuit() override {
    if (quit_) ResetEvent(quit_);
  }

  void waitQuit() override {
    if (quit_) {
      WaitForSingleObject(quit_, INFINITE);
    } else {
      Sleep(INFINITE);
    }
  }

 private:
  std::wstring mutexName_;
  HANDLE quit_ = nullptr;
  HANDLE running_ = nullptr;
};

}  // namespace

std::unique_ptr<InstanceGuard> makeInstanceGuard(const std::string& name) {
  return std::make_unique<WinInstanceGuard>(name);
}

}  // namespace vrn
