#pragma once
// Dated local copies of the Varnhold saved-variables file, kept per game
// account in the backups folder and pruned to the newest ten. Every failure
// is silent: a backup never stops an upload.

#include <chrono>
#include <filesystem>
#include <string>

namespace vrn {

class App;

// "Varnhold-YYYYMMDD-HHMMSS.lua" for a modification time, in local time.
std::string backupName(std::chrono::system_clock::time_point modified);

// Copies a scan file into backups/<account folder>/ under its dated name and
// prunes that folder to the ten greatest "Varnhold-*.lua" names. Acts only on
// files named exactly "Varnhold.lua"; an empty file is not copied.
void backup(const App& app, const std::filesystem::path& scanFile, std::chrono::system_clock::time_point modified);

}  // namespace vrn
