#pragma once

#include <string>

namespace vrn {

// The program version ("0.6.7"), fixed at build time; used in the user agent,
// the version check, the tray, the panel and the note for the addon.
const std::string& programVersion();

// The system, processor and build type the program was built for, fixed at
// build time: "Windows x86_64, Release".
const std::string& programBuild();

}  // namespace vrn
