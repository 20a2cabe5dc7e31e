#pragma once
// Moving the backups to a folder the player chose (a synced or a larger
// one). The copies move with it: all are copied and checked against their
// originals before the first original is removed, so a move that fails half
// way loses none.

#include <filesystem>
#include <string>

#include "base/result.h"

namespace vrn {

class App;

// Makes `chosen` the backups folder and moves every account's copies there.
// A folder that cannot be written, or one that lies inside the backups
// folder, is refused with the reason and changes nothing. A copy whose name
// the new folder already holds with other bytes stays where it was; the
// result counts those.
struct BackupsMoved {
  int moved = 0;
  int leftBehind = 0;
};
Result<BackupsMoved> MoveBackups(App& app, const std::filesystem::path& chosen);

// The state line after a move: "Backups folder is now FOLDER", with the
// copies that stayed in the old one.
std::string movedLine(const std::filesystem::path& folder, const std::filesystem::path& old, const BackupsMoved& moved);

}  // namespace vrn
