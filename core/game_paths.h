#pragma once
// The game-folder test, shared by the subsystems that read from or write
// into the game folder.

#include <string>

namespace vrn {

// True when folder/_forever_ exists and is a folder; false for empty text.
bool isGameFolder(const std::string& folder);

}  // namespace vrn
