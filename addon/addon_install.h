#pragma once
// The installed Varnhold addon: its version, read from Varnhold.toc.

#include <string>

namespace vrn {

// The first "## Version:" line's version in the addon's Varnhold.toc, or empty
// text (no game folder, no readable file, no such line). Takes no lock.
std::string InstalledAddon(const std::string& gameFolder);

}  // namespace vrn
