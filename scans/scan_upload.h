#pragma once
// Scans: the saved-variables files that in-game addons write after the player
// scanned the auction house. Every new or changed one is backed up, sent to
// the service, and the service's answer becomes the verdict line shown on
// the state line, the last-scan item and the panel.

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/result.h"
#include "core/game_paths.h"
#include "net/json_binding.h"

namespace vrn {

class App;

// The scan files are kScanFileNames, in order: row 1 is special (moves
// "scans_taken").

// The service's answer to one upload.
struct Outcome {
  bool Duplicate = false;
  std::string Status;
  std::int64_t HistoryDays = 0;
  std::int64_t Trades = 0;
  std::string AddonUpdate;
  std::string Error;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("duplicate", &Outcome::Duplicate), json::field("status", &Outcome::Status),
                           json::field("history_days", &Outcome::HistoryDays), json::field("trades", &Outcome::Trades),
                           json::field("addon_update", &Outcome::AddonUpdate), json::field("error", &Outcome::Error));
  }

  // The outcome as one line: the error, "already sent", or the status word's
  // text with the days of history and new trades.
  std::string String() const;
};

// The one "not connected" error, returned for an answer 401 and recognised
// by identity.
const Error& notConnectedError();

// Every scan file under the game folder: all Varnhold files in account-folder
// order (ascending bytes), then all Auctionator files. Names below "Account"
// must match exactly, letter case included.
std::vector<std::filesystem::path> FindScans(const std::string& gameFolder);

struct ScanFile {
  std::filesystem::path::string_type path;  // the system's own text, parsed only when used
  std::int64_t modifiedNs = 0;              // read in the same look-up that found the file
};

// FindScans with each file's modification time: one look-up per file, so a
// pass over unchanged files stays cheap enough for every 5 seconds. The
// account folders named in `skipped` are not looked into.
std::vector<ScanFile> findScanFiles(const std::string& gameFolder, const std::vector<std::string>& skipped = {});

// A game account of the game folder, as the panel lists it.
struct GameAccount {
  std::string name;             // the account folder's name
  std::int64_t lastScanNs = 0;  // modification time of its newest scan the service answered; 0 for none
  bool sent = true;             // its scans are sent
};

// Every account folder of the game folder, in ascending byte order.
std::vector<GameAccount> gameAccounts(const App& app);

struct UploadResult {
  Outcome outcome;
  int status = 0;  // 0 when no answer came
  Status error;    // none, notConnectedError(), or the error of opening the file or of the request
};

// Streams one file to the service (no content type) and reads the answer
// through 1 MiB; an answer that is not JSON leaves the outcome at zero.
UploadResult upload(const App& app, const std::filesystem::path& file, const std::string& key);

// One pass: sends every new or changed scan file (with force, unchanged ones
// too) and returns how many the service answered.
int SendChanged(App& app, bool force);

}  // namespace vrn
