#pragma once

#include <chrono>
#include <functional>

#include "runtime/instance_guard.h"

namespace vrn {

inline constexpr const char* kOlderInstanceText =
    "An older VRN Companion is still running. Quit it from its icon by the clock, then start this one again.";

// Becomes the only instance: while an older one runs, asks it to quit every
// 200 ms, up to 50 times (51 attempts, about ten seconds). Returns false when
// the older instance stays; `informStillRunning` has then told the user.
// On success the quit signal is reset, so leftovers cannot end this instance.
bool becomeOnlyInstance(InstanceGuard& guard, const std::function<void()>& informStillRunning,
                        const std::function<void(std::chrono::milliseconds)>& sleep);

}  // namespace vrn
