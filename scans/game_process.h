#pragma once
// Whether the game runs from the game folder. The game writes its saved
// variables when the player logs out, over anything put there meanwhile, so
// a file is restored only while it does not run.

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vrn {

// A game program: a file whose name begins with "Wow" and ends in ".exe"
// (letter case aside) lying inside the game folder.
bool isGameProgram(const std::filesystem::path& program, const std::filesystem::path& gameFolder);

// Whether any of the running programs is a game program of this folder.
bool gameRunsFrom(const std::string& gameFolder, const std::vector<std::filesystem::path>& runningPrograms);

// The check against the processes that run now.
bool gameRuns(const std::string& gameFolder);

}  // namespace vrn
