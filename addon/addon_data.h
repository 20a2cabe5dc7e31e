#pragma once
// The Lua data files the program writes into the Varnhold addon's folder for
// the addon to read at the player's next /reload: Plan.lua (the account's
// plan), Shared.lua (the home market's shared data) and Companion.lua (a note
// from the program). The addon folder is never created here.

#include <filesystem>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/game_paths.h"

namespace vrn {

class App;

inline constexpr std::string_view kAddonDataHeader = "local _, broker = ...";

struct AddonTarget {
  std::string key;
  std::filesystem::path folder;  // empty: not usable
};

// The API key and the addon folder when the key and the game folder are set
// and the folder exists; empty otherwise.
AddonTarget addonFolder(App& app);

// Downloads an addon data file of at most 32 MiB. Errors: the request's,
// "HTTP %d", the read error, "the download is too large" or "not an addon
// data file".
Result<std::string> fetchLua(const App& app, std::string_view path, const std::string& key);

// Writes the bytes unless the file already holds exactly them; true when it
// tried to write. Replaces the file atomically, so the game never reads half.
std::pair<bool, Status> writeIfChanged(const std::filesystem::path& path, std::string_view bytes);

// Writes a downloaded plan over the file unless the two differ only in
// their time fields; true when it wrote.
bool refreshPlanFile(const std::filesystem::path& planFile, std::string_view plan);

// Refreshes Plan.lua (and always the note); true when Plan.lua was written.
bool SyncPlan(App& app);

// Writes Companion.lua: the program version, the time, the account and the
// newest taken scan.
void leaveNote(App& app, const std::filesystem::path& folder);

// Plan, identity and shared market data; reports what was written and returns
// the names ("Plan.lua", "Shared.lua").
std::vector<std::string> SyncAddon(App& app);

}  // namespace vrn
