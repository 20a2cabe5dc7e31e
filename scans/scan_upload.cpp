#include "scans/scan_upload.h"

#include <algorithm>
#include <chrono>

#include "base/files.h"
#include "base/local_time.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/game_paths.h"
#include "net/request.h"
#include "scans/backups.h"
#include "service/endpoints.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// The game may still be writing a file modified more recently than this.
constexpr std::chrono::seconds kSettleTime{3};

std::string statusText(const std::string& word) {
  static const std::pair<const char*, const char*> kWords[] = {
      {"matched", "matched to your Auction House"},
      {"stale", "too old to compare"},
      {"thin", "too few prices to be sure"},
      {"ambiguous", "no house matched clearly"},
      {"no_data", "received"},
      {"rotating", "matched a different house than before"},
  };
  for (const auto& [w, text] : kWords) {
    if (word == w) return text;
  }
  // An unknown word is shown as it came, so a new status from the service still gives a readable
  // line.
  return word;
}

// These answers are temporary: the file stays unmarked and goes out again on a later pass. Other
// refusals, such as 400, are final for that version of the file.
bool busy(int status) { return status == 429 || status >= 500; }

// An account folder: its name, and its saved-variables folder with a final
// separator, put together as the system's text and never parsed: the watch
// runs every 5 seconds, and parsing a path costs more than looking it up.
struct AccountFolder {
  std::string name;  // UTF-8
  fs::path::string_type savedVariables;
};

// The game folder's account folders in ascending byte order of their (UTF-8)
// names.
std::vector<AccountFolder> sortedAccountFolders(const std::string& gameFolder) {
  static const fs::path kSavedVariables("SavedVariables");
  const fs::path accounts = accountsFolderOf(gameFolder);
  std::vector<AccountFolder> folders;
  for (const FolderEntry& entry : listWatchedFolder(accounts)) {
    if (!entry.isFolder) continue;
    fs::path::string_type savedVariables = accounts.native();
    savedVariables += fs::path::preferred_separator;
    savedVariables += entry.name.native();
    savedVariables += fs::path::preferred_separator;
    savedVariables += kSavedVariables.native();
    savedVariables += fs::path::preferred_separator;
    folders.push_back({pathToUtf8(entry.name), std::move(savedVariables)});
  }
  std::sort(folders.begin(), folders.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  return folders;
}

// A scan file's place as the key of the delivery map: its path in UTF-8.
// Linux paths are bytes already; Windows ones are converted.
[[maybe_unused]] std::string deliveryKey(const std::string& file) { return file; }
[[maybe_unused]] std::string deliveryKey(const std::wstring& file) { return pathToUtf8(fs::path(file)); }

std::string accountOf(const fs::path& scanFile) { return pathToUtf8(scanFile.parent_path().parent_path().filename()); }

std::string sizeText(std::uintmax_t bytes) {
  constexpr std::uintmax_t kKiB = 1024;
  if (bytes < 10 * kKiB) return format("%d bytes", bytes);
  if (bytes < 10 * kKiB * kKiB) return format("%d KB", bytes / kKiB);
  return format("%d MB", bytes / (kKiB * kKiB));
}

// Once per damaged version: the state line and a notification.
void tellDamaged(const App& app, const fs::path& scanFile, const KeptScan& kept) {
  const std::string name = pathToUtf8(scanFile.filename());
  const std::string line =
      kept.lastWhole
          ? format("%s of %s is cut off: not sent. Its last whole copy is from %s %s - restore it in the panel", name,
                   accountOf(scanFile), dayAndMonthName(kept.lastWhole->taken), hourMinute(kept.lastWhole->taken))
          : format("%s of %s is cut off: not sent. No whole copy of it is kept yet", name, accountOf(scanFile));
  app.state("%s", line);
  if (app.OnNotice) {
    app.OnNotice("VRN Companion", line, kept.lastWhole ? accountOf(scanFile) + "/" + kept.lastWhole->name : "");
  }
}

}  // namespace

// The error wins over everything else, then the duplicate mark. Status "matched" with 3 days and 2
// trades gives "matched to your Auction House, 3 days of history, 2 new trades".
std::string Outcome::String() const {
  if (!Error.empty()) return Error;
  if (Duplicate) return "already sent";
  std::string text = statusText(Status);
  if (HistoryDays > 0) text += format(", %d days of history", HistoryDays);
  if (Trades > 0) text += format(", %d new trades", Trades);
  return text;
}

const Error& notConnectedError() {
  static const Error error("not connected");
  return error;
}

std::vector<ScanFile> findScanFiles(const std::string& gameFolder, const std::vector<std::string>& skipped) {
  std::vector<ScanFile> found;
  if (gameFolder.empty()) return found;
  std::vector<AccountFolder> accounts = sortedAccountFolders(gameFolder);
  std::erase_if(accounts, [&](const AccountFolder& account) {
    return std::find(skipped.begin(), skipped.end(), account.name) != skipped.end();
  });
  static const std::vector<fs::path::string_type> kNames = [] {
    std::vector<fs::path::string_type> names;
    for (const char* name : kScanFileNames) names.push_back(fs::path(name).native());
    return names;
  }();
  // "SavedVariables" and the file names must match exactly; a folder that
  // happens to carry the name is no scan.
  std::vector<std::vector<std::optional<FileInfo>>> infos;
  infos.reserve(accounts.size());
  for (const AccountFolder& account : accounts) {
    infos.push_back(exactFilesIn(account.savedVariables, kNames));
  }
  for (std::size_t name = 0; name < kNames.size(); ++name) {
    for (std::size_t account = 0; account < accounts.size(); ++account) {
      if (const auto& info = infos[account][name]) {
        found.push_back({accounts[account].savedVariables + kNames[name], info->modifiedNs});
      }
    }
  }
  return found;
}

std::vector<GameAccount> gameAccounts(const App& app) {
  std::vector<GameAccount> accounts;
  const std::string gameFolder = app.WoW();
  if (gameFolder.empty()) return accounts;
  const std::vector<std::string> unsent = app.UnsentAccounts();
  for (const AccountFolder& folder : sortedAccountFolders(gameFolder)) {
    GameAccount account{folder.name};
    account.sent = std::find(unsent.begin(), unsent.end(), account.name) == unsent.end();
    for (const char* fileName : kScanFileNames) {
      const std::string path = deliveryKey(folder.savedVariables + fs::path(fileName).native());
      MutexLock lock(app.mu);
      if (const auto it = app.cfg.Sent.find(path); it != app.cfg.Sent.end()) {
        account.lastScanNs = std::max(account.lastScanNs, it->second);
      }
    }
    accounts.push_back(std::move(account));
  }
  return accounts;
}

std::vector<fs::path> FindScans(const std::string& gameFolder) {
  std::vector<fs::path> paths;
  for (ScanFile& scan : findScanFiles(gameFolder)) paths.emplace_back(std::move(scan.path));
  return paths;
}

// Status 0 means that the file could not be opened or no answer came. The body is owned here and
// request gets a bare pointer, so it must live until the call returns.
UploadResult upload(const App& app, const fs::path& file, const std::string& key) {
  auto body = bodyFromFile(file);
  if (!body.ok()) return {{}, 0, body.error()};
  auto reply =
      request(app.service(),
              {.method = "POST", .path = endpoints::kScans, .body = body.value().get(), .key = key, .limit = [](int) {
                 return kJsonReplyLimit;
               }});
  if (!reply.ok()) return {{}, 0, reply.error()};
  Outcome outcome;
  (void)json::decodeFirstValue(reply.value().body, outcome);
  // Only 401 turns an answer into an error; other refusals come back with their status for the
  // caller to judge.
  if (reply.value().status == 401) return {outcome, 401, notConnectedError()};
  return {outcome, reply.value().status, {}};
}

int SendChanged(App& app, bool force) {
  const std::string key = app.Key();
  const std::string gameFolder = app.WoW();
  if (key.empty() || gameFolder.empty()) return 0;

  int count = 0;
  std::string lastSuccess;
  std::string lastSaid;
  const auto say = [&](std::string line) {
    app.state("%s", line);
    lastSaid = std::move(line);
  };
  // An account the player switched off is not even looked into.
  for (const auto& [native, listed] : findScanFiles(gameFolder, app.UnsentAccounts())) {
    const std::string path = deliveryKey(native);
    const auto delivered = [&](std::int64_t modified) {
      MutexLock lock(app.mu);
      const auto it = app.cfg.Sent.find(path);
      return (it == app.cfg.Sent.end() ? 0 : it->second) == modified;
    };
    // A file the listing found unchanged costs nothing more.
    if (!force && delivered(listed)) continue;
    const fs::path file(native);
    // The listing may be older than an earlier file's upload, during which
    // the game can have rewritten this one: its time is read again, so the
    // settle check, the backup's name and the delivery mark all belong to
    // the bytes about to be sent.
    const auto info = fileInfo(file);
    if (!info.ok() || info.value().isFolder) continue;
    const std::int64_t modified = info.value().modifiedNs;
    const auto modifiedAt =
        App::Clock::time_point{std::chrono::duration_cast<App::Clock::duration>(std::chrono::nanoseconds(modified))};
    if (app.Now() - modifiedAt < kSettleTime) continue;

    const bool unchanged = delivered(modified);
    if (unchanged && !force) continue;
    const std::string name = pathToUtf8(file.filename());
    fs::path sent = file;
    if (!unchanged) {
      {
        MutexLock lock(app.mu);
        const auto it = app.damagedScans.find(path);
        if (it != app.damagedScans.end() && it->second == modified) continue;
      }
      const KeptScan kept = backup(app, file, modifiedAt);
      if (kept.verdict == LuaVerdict::Damaged) {
        // Not sent and not marked: the next whole version goes as usual.
        {
          MutexLock lock(app.mu);
          app.damagedScans[path] = modified;
        }
        if (!kept.keptBefore) tellDamaged(app, file, kept);
        continue;
      }
      if (kept.lastWhole && kept.size < kept.lastWhole->size / 4) {
        app.state(
            "%s of %s is much smaller than its last copy (%s, was %s): sent anyway - if data is missing, "
            "restore the copy of %s %s in the panel",
            name, accountOf(file), sizeText(kept.size), sizeText(kept.lastWhole->size),
            dayAndMonthName(kept.lastWhole->taken), hourMinute(kept.lastWhole->taken));
      }
      // The copy holds the bytes that were checked.
      if (!kept.copy.empty()) sent = kept.copy;
    }

    say(format("Sending %s ...", name));
    const UploadResult result = upload(app, sent, key);
    if (!result.error.ok() && result.error.error().sameAs(notConnectedError())) {
      app.Disconnect();
      app.state("The site no longer knows this program - connect it again");
      return count;
    }
    if (!result.error.ok()) {
      say(format("%s not sent, will try again: %v", name, result.error.error()));
      continue;
    }
    if (busy(result.status)) {
      say(format("%s: the site is busy, will try again", name));
      continue;
    }
    {
      MutexLock lock(app.mu);
      app.cfg.Sent[path] = modified;
    }
    if (!result.outcome.AddonUpdate.empty()) app.OfferAddon(result.outcome.AddonUpdate);
    app.save();
    const bool taken = result.outcome.Error.empty() && result.status < 300;
    const std::string time = hourMinute(toLocalTime(app.Now()));
    const std::string verdict =
        taken ? format("Scan sent to TalvoWeb (%s)", time) : format("%s: %s (%s)", name, result.outcome.String(), time);
    bool newestScan = false;
    {
      MutexLock lock(app.mu);
      if (taken || !app.lastTaken) {
        app.lastSent = verdict;
        app.lastTaken = taken;
      }
      if (taken) {
        // The scan's own time, as the game wrote the file: the same time
        // the panel shows beside its game account.
        app.scanTaken = modifiedAt;
        const std::int64_t seconds =
            std::chrono::floor<std::chrono::seconds>(std::chrono::nanoseconds(modified)).count();
        if (name == kScanFileNames[0] && app.cfg.Scans < seconds) {
          app.cfg.Scans = seconds;
          newestScan = true;
        }
      }
    }
    if (newestScan) app.save();
    say(verdict);
    ++count;
    if (taken) lastSuccess = verdict;
  }
  // A refusal said after the newest success does not have the last word;
  // a success that was said last is not said twice.
  if (!lastSuccess.empty() && lastSaid != lastSuccess) app.restate(lastSuccess);
  return count;
}

}  // namespace vrn
