#pragma once
// Where things lie in a game folder, shared by the parts that read from or
// write into it.

#include <filesystem>
#include <string>

namespace vrn {

// The saved-variables files of a game account that the program reads and
// restores, in order: row 1 is the addon's own.
inline constexpr const char* kScanFileNames[] = {"Varnhold.lua", "Auctionator.lua"};

// True when folder/_forever_ exists and is a folder; false for empty text.
bool isGameFolder(const std::string& folder);

// The addon folder under a game folder: _forever_/Interface/AddOns/Varnhold.
std::filesystem::path addonFolderOf(const std::string& gameFolder);

// The folder of the game accounts under a game folder: _forever_/WTF/Account.
std::filesystem::path accountsFolderOf(const std::string& gameFolder);

}  // namespace vrn
