#pragma once
// Dated local copies of the saved-variables files, kept per game account in
// the backups folder and pruned to the newest ten of each addon, and putting
// one back. Making a copy fails silently: a backup never stops an upload.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/local_time.h"
#include "base/result.h"
#include "base/saved_variables_check.h"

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

struct BackupCopy {
  std::string name;      // the copy's file name, "Varnhold-20240315-090530.lua"
  std::string scanFile;  // the file it is a copy of, "Varnhold.lua"
  LocalTime taken;       // the local time in its name
  std::uintmax_t size = 0;
  bool damaged = false;  // kept as found, under its name and ".damaged"; never restored
  bool inGame = false;   // the bytes of the scan file in the game now, by its time and size
};

// The suffix that marks a damaged copy: "Varnhold-20240315-090530.lua.damaged"
// is named by its time like the others, and no older version of the program
// counts it among the copies it lists or prunes.
inline constexpr std::string_view kDamagedSuffix = ".damaged";

// What a backup found and kept of one version of a scan file.
struct KeptScan {
  LuaVerdict verdict = LuaVerdict::Whole;
  // The copy just kept, whose bytes were checked and are the ones to send;
  // empty when none was made (an empty file, a backups folder that cannot
  // be written), and then the scan file itself was checked.
  std::filesystem::path copy;
  std::uintmax_t size = 0;  // of the bytes checked
  // A damaged copy of this very version was kept before (by this run or an
  // earlier one), so the player has been told.
  bool keptBefore = false;
  // The newest whole copy of the file before this version, if any.
  std::optional<BackupCopy> lastWhole;
};

// Copies a scan file into backups/<account folder>/ under its dated name,
// with the scan file's modification time, by the system's own copy, and
// checks the copy in pieces. A whole copy takes its dated name and the
// folder is pruned to the ten greatest names of its addon ("Varnhold-*.lua",
// "Auctionator-*.lua"); a damaged one is named with kDamagedSuffix, so it
// never counts among them and pruning never removes the last whole copy
// for it. Damaged copies are pruned to the newest ten of their own. Acts
// only on the files of kBackupKinds; an empty file is not copied. Never
// fails: without a copy the scan file itself is checked.
KeptScan backup(const App& app, const std::filesystem::path& scanFile, std::chrono::system_clock::time_point modified);

// Reads a file through the check of saved-variables files; a file that
// cannot be read counts as whole (its upload then says why).
LuaVerdict checkSavedVariablesFile(const std::filesystem::path& file);

struct AccountBackups {
  std::string account;
  std::vector<BackupCopy> copies;  // newest first
};

// The copies in the backups folder that a restore takes, and the damaged
// ones beside them, by account folder (ascending), each account's newest
// first; accounts without any are left out. The copy that holds what the
// game folder's scan file holds now is marked.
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
