#pragma once
// One instance per user logon. A "running" marker tells that an older
// instance runs; a quit signal asks it to go. The system releases the marker
// when a process dies, so a crashed instance never blocks the next start.
//
// Windows: the named mutex "Local\VRN-Companion-running" (only its existence
// matters) and the automatic-reset event "Local\VRN-Companion-quit".
// Linux: a lock on "VRN-Companion.lock" in the user's runtime folder, held
// while its owner lives, and the socket "VRN-Companion.sock" beside it, to
// which a connection from the same user is the quit signal.

#include <memory>
#include <string>

namespace vrn {

class InstanceGuard {
 public:
  enum class Outcome { Acquired, AlreadyRunning };

  virtual ~InstanceGuard() = default;

  // Tries to become the running instance. Any failure other than "another
  // instance runs" counts as acquired: the program then runs as if alone.
  virtual Outcome tryAcquire() = 0;
  // Asks the running instance to quit.
  virtual void signalQuit() = 0;
  // Drops quit signals left over from waiting for an older instance.
  virtual void resetQuit() = 0;
  // Blocks until a newer instance asks this one to quit.
  virtual void waitQuit() = 0;
};

// `name` is "VRN-Companion" for the program; tests use names of their own.
std::unique_ptr<InstanceGuard> makeInstanceGuard(const std::string& name = "VRN-Companion");

}  // namespace vrn
