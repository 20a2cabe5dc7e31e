#pragma once

#include <string>

namespace vrn {

// The program version ("0.6.7"), fixed at build time; used in the user agent,
// the version check, the tray, the panel and the note for the addon.
const std::string& programVersion();

}  // namespace vrn
