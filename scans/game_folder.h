#pragma once
// The game folder: the World of Warcraft folder that holds `_forever_`.
// Found without asking where possible, asked for once on the first start,
// changeable later; stored as text exactly as found or chosen.

#include <string>
#include <vector>

#include "core/game_paths.h"

namespace vrn {

class App;
class Desktop;

// Candidate folders in a fixed order, built fresh each time; may repeat a
// folder. Reads the registry and the environment (on Linux the Wine prefixes'
// registry files), never tests a candidate.
std::vector<std::string> wowRoots();

// The first candidate that passes the game-folder test, or empty text.
std::string LocateWoW(const std::vector<std::string>& candidates);

// The game folder for an "InstallPath" registry value: trailing backslashes
// and slashes removed, then the last element dropped, so a value naming a
// folder inside the game folder (such as _forever_ itself) gives the game
// folder. Windows path rules.
std::string gameFolderFromInstallPath(std::string value);

// Choosing the `_forever_` folder itself selects its parent (exact, lower
// case); any other choice is kept as it is.
std::string stripForever(const std::string& chosen);

// The first-run step: offers a found folder, else the folder dialog; saves
// only a folder that passes the test, silently drops anything else.
void firstRunFolderStep(App& app, Desktop& desktop);

// The folder choice: the dialog, then save or warn. True when a folder was
// saved.
bool chooseGameFolder(App& app, Desktop& desktop);

}  // namespace vrn
