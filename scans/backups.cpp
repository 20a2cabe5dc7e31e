#include "scans/backups.h"

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/app.h"
#include "core/game_paths.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// prune() counts one prefix at a time, so an account's folder can hold ten copies of each addon.
constexpr std::size_t kKeptPerAccount = 10;
// Only the length and the place of the hyphen matter to parseCopyName(); each letter stands for
// any digit.
constexpr std::string_view kStampPattern = "YYYYMMDD-HHMMSS";

// Matches the bare file name exactly. The pointer leads into the constant table, so it stays
// valid; null means the file is not one that is backed up.
const BackupKind* kindOfScanFile(const fs::path& scanFile) {
  for (const BackupKind& kind : kBackupKinds) {
    if (scanFile.filename() == kind.scanFile) return &kind;
  }
  return nullptr;
}

// Whether a name is one of this addon's in the pruning count: "PREFIX-*.lua".
bool countsAsCopy(std::string_view name, std::string_view prefix) {
  // The 5 is the hyphen plus ".lua", and testing the size first keeps the index behind the prefix
  // in range. What lies between is not looked at: "Varnhold-old.lua" counts here, though
  // parseCopyName() refuses it.
  return name.size() >= prefix.size() + 5 && name.starts_with(prefix) && name[prefix.size()] == '-' &&
         name.ends_with(".lua");
}

void prune(const fs::path& folder, std::string_view prefix) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    if (countsAsCopy(name, prefix)) names.push_back(name);
  }
  // Below this line there are more than ten names, in ascending order once sorted, so the oldest
  // stamps come first.
  if (names.size() <= kKeptPerAccount) return;
  std::sort(names.begin(), names.end());
  // With 12 names, i + 10 < 12 holds for 0 and 1, so the two smallest go. A removal that fails is
  // passed over; the name is counted again at the next pruning.
  for (std::size_t i = 0; i + kKeptPerAccount < names.size(); ++i) {
    fs::remove(folder / pathFromUtf8(names[i]), ec);
  }
}

// Writes a copy of the bytes under its dated name, with the time it is named
// by, and returns its path.
Result<fs::path> writeCopy(const fs::path& folder, std::string_view prefix, std::string_view bytes,
                           std::chrono::system_clock::time_point modified) {
  const fs::path copy = folder / pathFromUtf8(backupName(prefix, modified));
  if (Status written = writeFileAtomic(copy, bytes, {.mode = kSharedFile}); !written.ok()) return written.error();
  (void)setModificationTime(copy, modified);  // the name holds the time anyway
  return copy;
}

// The count starts at the system clock's epoch; the cast drops whatever is finer than that clock's
// tick.
std::chrono::system_clock::time_point timeOf(std::int64_t modifiedNs) {
  return std::chrono::system_clock::time_point{
      std::chrono::duration_cast<std::chrono::system_clock::duration>(std::chrono::nanoseconds(modifiedNs))};
}

// A copy's own name: the addon's prefix, a hyphen, the fixed-width stamp and
// ".lua", nothing else. Gives the kind and the local time it names.
std::optional<std::pair<const BackupKind*, LocalTime>> parseCopyName(std::string_view name) {
  for (const BackupKind& kind : kBackupKinds) {
    const std::string_view prefix = kind.prefix;
    // "Varnhold-20240315-090530.lua" is 8 + 1 + 15 + 4 = 28 characters. The exact length comes
    // first, so the index and the substr below stay in range.
    if (name.size() != prefix.size() + 1 + kStampPattern.size() + 4 || !name.starts_with(prefix) ||
        name[prefix.size()] != '-' || !name.ends_with(".lua")) {
      continue;
    }
    const std::string_view stamp = name.substr(prefix.size() + 1, kStampPattern.size());
    for (std::size_t i = 0; i < stamp.size(); ++i) {
      const bool digit = stamp[i] >= '0' && stamp[i] <= '9';
      // The prefix has already matched, and no other kind shares it, so a bad stamp ends the
      // search.
      if (kStampPattern[i] == '-' ? stamp[i] != '-' : !digit) return std::nullopt;
    }
    const auto number = [&](std::size_t at, std::size_t length) {
      int value = 0;
      for (std::size_t i = at; i < at + length; ++i) value = value * 10 + (stamp[i] - '0');
      return value;
    };
    // Offset 8 is the hyphen, hence the hour at 9: "20240315-090530" gives 2024, 3, 15 and 9, 5,
    // 30.
    const LocalTime t{.year = number(0, 4),
                      .month = number(4, 2),
                      .day = number(6, 2),
                      .hour = number(9, 2),
                      .minute = number(11, 2),
                      .second = number(13, 2)};
    // Each field is checked by itself; a second of 60 leaves room for a leap second.
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > 31 || t.hour > 23 || t.minute > 59 || t.second > 60) {
      return std::nullopt;
    }
    return std::make_pair(&kind, t);
  }
  return std::nullopt;
}

// Compares with the names in the listing instead of asking whether the path exists, so where the
// file system ignores case, another spelling is still refused.
bool isAccountOf(const std::string& gameFolder, std::string_view account) {
  for (const FolderEntry& entry : listFolder(accountsFolderOf(gameFolder))) {
    if (entry.isFolder && pathToUtf8(entry.name) == account) return true;
  }
  return false;
}

}  // namespace

bool isBackupCopyName(std::string_view name) { return parseCopyName(name).has_value(); }

// Zero padding gives every four-digit year a stamp of 15 characters, the width parseCopyName()
// insists on and the text sorting depends on.
std::string backupName(std::string_view prefix, std::chrono::system_clock::time_point modified) {
  const LocalTime t = toLocalTime(modified);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return format("%s-%s.lua", prefix, std::string(stamp));
}

void backup(const App& app, const fs::path& scanFile, std::chrono::system_clock::time_point modified) {
  const BackupKind* kind = kindOfScanFile(scanFile);
  if (!kind) return;
  const auto bytes = readWholeFile(scanFile);
  // An empty copy would take one of the ten places from a copy with content.
  if (!bytes.ok() || bytes.value().empty()) return;
  // From ACCOUNT/SavedVariables/Varnhold.lua, two steps up lead to the account folder, whose name
  // the backups folder reuses.
  const fs::path account = scanFile.parent_path().parent_path().filename();
  const fs::path folder = app.BackupFolder() / account;
  if (!createFolders(folder, kSharedFolder).ok()) return;
  // Pruning comes only after a successful write, so a failed copy costs no older one.
  if (!writeCopy(folder, kind->prefix, bytes.value(), modified).ok()) return;
  prune(folder, kind->prefix);
}

std::vector<AccountBackups> listBackups(const App& app) {
  const fs::path backups = app.BackupFolder();
  std::vector<AccountBackups> accounts;
  for (const FolderEntry& folder : listFolder(backups)) {
    if (!folder.isFolder) continue;
    AccountBackups account{pathToUtf8(folder.name), {}};
    for (const FolderEntry& entry : listFolder(backups / folder.name)) {
      const std::string name = pathToUtf8(entry.name);
      const auto parsed = parseCopyName(name);
      if (entry.isFolder || !parsed) continue;
      // Supplies the size, and leaves out a copy that has gone since the folder was listed.
      const auto info = fileInfo(backups / folder.name / entry.name);
      if (!info.ok() || info.value().isFolder) continue;
      account.copies.push_back({name, parsed->first->scanFile, parsed->second, info.value().size});
    }
    if (account.copies.empty()) continue;
    // Newest first: the stamps are fixed-width, so they sort as text.
    const auto stamp = [](const BackupCopy& copy) { return copy.name.substr(copy.name.find('-')); };
    // The stamp is compared from the first hyphen on, since whole names would group by addon
    // instead of time. Equal stamps fall back to the name, Auctionator before Varnhold.
    std::sort(account.copies.begin(), account.copies.end(), [&](const BackupCopy& a, const BackupCopy& b) {
      return stamp(a) != stamp(b) ? stamp(a) > stamp(b) : a.name < b.name;
    });
    accounts.push_back(std::move(account));
  }
  std::sort(accounts.begin(), accounts.end(),
            [](const AccountBackups& a, const AccountBackups& b) { return a.account < b.account; });
  return accounts;
}

Result<RestorePlan> planRestore(const App& app, const std::string& gameFolder, std::string_view argument) {
  if (gameFolder.empty()) return Error("no game folder is set");
  const std::size_t slash = argument.find('/');
  if (slash == std::string_view::npos) return Error("name a game account and one of its copies");
  const std::string_view account = argument.substr(0, slash);
  const std::string_view name = argument.substr(slash + 1);
  // The account is one of the game's own folders, named exactly; the copy's
  // name has a fixed pattern, which leaves no room for a separator or "..".
  if (account.empty() || account == "." || account == ".." || account.find_first_of("/\\:") != std::string_view::npos ||
      account.find('\0') != std::string_view::npos || !isAccountOf(gameFolder, account)) {
    return Error("no such game account");
  }
  const auto parsed = parseCopyName(name);
  if (!parsed) return Error("not the name of a copy");
  const fs::path folder = app.BackupFolder() / pathFromUtf8(account);
  const fs::path copy = folder / pathFromUtf8(name);
  // A link would lead outside the backups folder.
  if (!isRealFolder(folder) || !isRealFile(copy)) return Error("no such copy");
  return RestorePlan{std::string(account), copy,
                     accountsFolderOf(gameFolder) / pathFromUtf8(account) / "SavedVariables" / parsed->first->scanFile,
                     parsed->first->prefix, parsed->second};
}

namespace {

// A copy is read only as a file of its own in the backups folder: a link, or
// a file with further names (a hard link to a file elsewhere), could hand
// the game any file of the user's.
constexpr ReadOptions kOwnCopy{.refuseLink = true, .singleName = true};

// The file a restore writes: the saved-variables file itself, or the file
// that a link there names, so that the link stays as the player made it (to
// a synced folder, say) and the file it names gets the bytes.
Result<fs::path> restoredFile(const fs::path& target) {
  std::error_code ec;
  if (!fs::is_symlink(fs::symlink_status(target, ec))) return target;
  fs::path named = fs::canonical(target, ec);
  if (ec) return Error("the saved-variables file is a link to a file that does not exist");
  return named;
}

// Keeps the file in place as a copy under the name of its own time, unless a
// copy of that name holds the same bytes already; one with other bytes is not
// overwritten, and the restore stops. No pruning here, or keeping it could
// delete the copy about to come back.
Status keepCurrent(const RestorePlan& plan, const fs::path& target) {
  const auto current = fileInfo(target);
  if (!current.ok()) return {};  // nothing there to keep
  if (current.value().isFolder) return Error("the saved-variables file is a folder");
  Result<ReadableFile> file = ReadableFile::open(target);
  Result<std::string> held = file.ok() ? readWholeFile(file.value()) : Result<std::string>(file.error());
  if (!held.ok()) return Error("the current file cannot be read, so it cannot be kept: " + held.error().message());
  if (held.value().empty()) return {};
  const auto modified = timeOf(file.value().modifiedNs());
  const fs::path kept = plan.copy.parent_path() / pathFromUtf8(backupName(plan.prefix, modified));
  if (fileInfo(kept).ok()) {
    Result<ReadableFile> existing = ReadableFile::open(kept, kOwnCopy);
    const auto bytes = existing.ok() ? readWholeFile(existing.value()) : Result<std::string>(existing.error());
    if (!bytes.ok() || bytes.value() != held.value()) {
      return Error("a copy with the current file's time already holds other bytes");
    }
    return {};
  }
  if (auto written = writeCopy(plan.copy.parent_path(), plan.prefix, held.value(), modified); !written.ok()) {
    return Error("the current file could not be kept: " + written.error().message());
  }
  return {};
}

}  // namespace

Status restoreBackup(const RestorePlan& plan, const std::function<void(RestoreStep)>& reached) {
  const auto at = [&](RestoreStep step) {
    if (reached) reached(step);
  };
  // One open of the copy: what is checked is what is read.
  Result<ReadableFile> copy = ReadableFile::open(plan.copy, kOwnCopy);
  if (!copy.ok()) return Error("the copy cannot be taken: " + copy.error().message());
  const auto bytes = readWholeFile(copy.value());
  if (!bytes.ok()) return bytes.error();
  const Result<fs::path> target = restoredFile(plan.target);
  if (!target.ok()) return target.error();

  if (Status kept = keepCurrent(plan, target.value()); !kept.ok()) return kept;
  at(RestoreStep::CurrentKept);
  if (Status folder = createFolders(target.value().parent_path(), kSharedFolder); !folder.ok()) return folder;
  if (Status written = writeFileAtomic(target.value(), bytes.value(),
                                       {.mode = kSharedFile, .beforeReplace = [&] { at(RestoreStep::CopyWritten); }});
      !written.ok()) {
    return written;
  }
  at(RestoreStep::Replaced);
  return setModificationTime(target.value(), timeOf(copy.value().modifiedNs()));
}

// The time shown is the one in the copy's name, not the file's modification time.
std::string restoredLine(const RestorePlan& plan) {
  return format("Restored the copy of %s %s for %s", dayAndMonthName(plan.taken), hourMinute(plan.taken), plan.account);
}

}  // namespace vrn
