/*
 * Start-up polls the guard here until the older instance has gone or the attempts run out.
 */
#include "program/single_instance.h"

namespace vrn {

bool becomeOnlyInstance(InstanceGuard& guard, const std::function<void()>& informStillRunning,
                        const std::function<void(std::chrono::milliseconds)>& sleep) {
  constexpr int kLastAttempt = 50;
  for (int attempt = 0; guard.tryAcquire() == InstanceGuard::Outcome::AlreadyRunning; ++attempt) {
    // Tested before signalling, so giving up follows 50 signals and pauses.
    if (attempt == kLastAttempt) {
      informStillRunning();
      return false;
    }
    guard.signalQuit();
    sleep(std::chrono::milliseconds(200));
  }
  guard.resetQuit();
  return true;
}

}  // namespace vrn
