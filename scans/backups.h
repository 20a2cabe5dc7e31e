#pragma once
// Dated local copies of the saved-variables files, kept per game account in
// the backups folder and pruned to the newest ten of each addon, and putting
// one back. Making a copy fails silently: a backup never stops an upload.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "base/result.h"

namespace vrn {

class App;

// The saved-variables files that are copied, and the prefix of their copies'
// names.
struct BackupKind {
  const char* scanFile;
  const char* prefix;
};
inline constexpr BackupKind kBackupKinds[] = {{"Varnhold.lua", "Varnhold"}, {"Auctionator.lua", "Auctionator"}};

// Whether a file name is one the program gives a backup copy; anything else
// in the backups folder is the player's own and is never moved or removed.
bool isBackupCopyName(std::string_view name);

// "PREFIX-YYYYMMDD-HHMMSS.lua" for a modification time, in local time.
std::string backupName(std::string_view prefix, std::chrono::system_clock::time_point modified);

// Copies a scan file into backups/<account folder>/ under its dated name,
// with the scan file's modification time, and prunes that folder to the ten
// greatest names of its addon ("Varnhold-*.lua", "Auctionator-*.lua"). Acts
// only on the files of kBackupKinds; an empty file is not copied.
void backup(const App& app, const std::filesystem::path& scanFile, std::chrono::system_clock::time_point modified);

struct BackupCopy {
  std::string name;      // the copy's file name, "Varnhold-20240315-090530.lua"
  std::string scanFile;  // the file it is a copy of, "Varnhold.lua"
  LocalTime taken;       // the local time in its name
  std::uintmax_t size = 0;
};

struct AccountBackups {
  std::string account;
  std::vector<BackupCopy> copies;  // newest first
};

// The copies in the backups folder that a restore takes, by account folder
// (ascending), each account's newest first; accounts without any are left out.
std::vector<AccountBackups> listBackups(const App& app);

// A restore that has been checked and may go ahead.
struct RestorePlan {
  std::string account;
  std::filesystem::path copy;    // in the account's backups folder
  std::filesystem::path target;  // the scan file in the game folder
  std::string prefix;
  LocalTime taken;
};

// Checks a restore's argument, "ACCOUNT/COPY": an account folder that exists
// under the game folder's accounts, and the file name of a copy of its own
// pattern that lies in that account's backups folder. Anything else is an
// error, and nothing is written.
Result<RestorePlan> planRestore(const App& app, const std::string& gameFolder, std::string_view argument);

// The moments of a restore at which a crash leaves something behind; tests
// stop the process at each.
enum class RestoreStep {
  CurrentKept,  // the file in place is kept as a copy
  CopyWritten,  // the copy's bytes lie complete in a temporary file beside the target
  Replaced,     // the temporary file is the target now, not yet with the copy's time
};

// Puts the copy in place of the scan file: the current file is first kept as
// a copy named by its own modification time (so the restore can be undone),
// then the copy's bytes are written whole, with the copy's modification time.
// A copy that is a link or has other names is refused. A scan file that is a
// link stays one: the file it names gets the bytes.
Status restoreBackup(const RestorePlan& plan, const std::function<void(RestoreStep)>& reached = {});

// "Restored the copy of 15 March 09:05 for ACCOUNT".
std::string restoredLine(const RestorePlan& plan);

}  // namespace vrn
