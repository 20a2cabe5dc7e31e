/*
 * Tests candidate folders in order and offers the first hit, or takes a folder from the dialog
 * through stripForever. Either way SetWoW gets only a path that passed isGameFolder. Registry
 * values are cut to their parent as plain text.
 */
#include "scans/game_folder.h"

#include <filesystem>

#include "base/paths.h"
#include "core/app.h"
#include "desktop/desktop.h"

namespace vrn {

namespace fs = std::filesystem;

std::string LocateWoW(const std::vector<std::string>& candidates) {
  for (const std::string& candidate : candidates) {
    if (isGameFolder(candidate)) return candidate;
  }
  return {};
}

std::string gameFolderFromInstallPath(std::string value) {
  while (!value.empty() && (value.back() == '\\' || value.back() == '/')) value.pop_back();
  // On Linux fs::path does not split at backslashes, and Wine registry values come through here
  // too.
  const auto cut = value.find_last_of("\\/");
  if (cut == std::string::npos) {
    // A bare name or a drive ("D:"): its folder is the current one.
    return value.size() == 2 && value[1] == ':' ? value + "." : ".";
  }
  // "D:\WoW\_forever_\" has lost its last separator by now and is cut at index 6, giving "D:\WoW".
  std::string parent = value.substr(0, cut);
  // The root of a drive keeps its separator ("D:\").
  if (parent.size() == 2 && parent[1] == ':') parent += value[cut];
  if (parent.empty()) parent = value.substr(0, 1);
  return parent;
}

std::string stripForever(const std::string& chosen) {
  // With a trailing separator filename() would be empty and the comparison below would miss; only
  // this copy is trimmed.
  std::string trimmed = chosen;
  while (trimmed.size() > 1 && (trimmed.back() == '/' || trimmed.back() == '\\')) trimmed.pop_back();
  const fs::path path = pathFromUtf8(trimmed);
  if (path.filename() == "_forever_") return pathToUtf8(path.parent_path());
  return chosen;
}

void firstRunFolderStep(App& app, Desktop& desktop) {
  const std::string found = LocateWoW(wowRoots());
  if (!found.empty() && desktop.confirm("World of Warcraft was found here:\n\n" + found + "\n\nUse this folder?")) {
    app.SetWoW(found);
    return;
  }
  // Also reached when the player declines the folder that was found.
  const std::string chosen = desktop.chooseFolder(kChooseFolderPrompt);
  if (chosen.empty()) return;
  const std::string folder = stripForever(chosen);
  if (isGameFolder(folder)) app.SetWoW(folder);
}

bool chooseGameFolder(App& app, Desktop& desktop) {
  const std::string chosen = desktop.chooseFolder(kChooseFolderPrompt);
  if (chosen.empty()) return false;
  const std::string folder = stripForever(chosen);
  if (!isGameFolder(folder)) {
    desktop.messageBox("That folder has no _forever_ folder inside. Choose the World of Warcraft folder itself.",
                       kIconWarning);
    return false;
  }
  app.SetWoW(folder);
  return true;
}

}  // namespace vrn
