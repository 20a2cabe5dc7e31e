#pragma once
// The proxy the desktop's own settings name (GNOME's or KDE's, a PAC script
// among them), asked of GIO's proxy resolver: programs started from the
// menu get these settings only this way, not in their environment.

#include <optional>
#include <string>

#include "base/result.h"
#include "net/connect_linux.h"
#include "net/environment_proxy.h"

namespace vrn {

// The proxy for the address, or nothing for a direct connection. An
// answer that takes longer than the deadline counts as a time-out.
Result<std::optional<ProxyAddress>> desktopProxyFor(const std::string& url, SteadyTime deadline);

}  // namespace vrn
