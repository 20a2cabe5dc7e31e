#include "scans/backups.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/files.h"
#include "base/local_time.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/app.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kKeptPerAccount = 10;

void prune(const fs::path& folder) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = pathToUtf8(it->path().filename());
    if (startsWith(name, "Varnhold-") && name.size() >= 13 && name.ends_with(".lua")) names.push_back(name);
  }
  if (names.size() <= kKeptPerAccount) return;
  std::sort(names.begin(), names.end());
  for (std::size_t i = 0; i + kKeptPerAccount < names.size(); ++i) {
    fs::remove(folder / pathFromUtf8(names[i]), ec);
  }
}

}  // namespace

std::string backupName(std::chrono::system_clock::time_point modified) {
  const LocalTime t = toLocalTime(modified);
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02d%02d-%02d%02d%02d", t.year, t.month, t.day, t.hour, t.minute, t.second);
  return format("%s-%s.lua", "Varnhold", stamp);
}

void backup(const App& app, const fs::path& scanFile, std::chrono::system_clock::time_point modified) {
  if (scanFile.filename() != "Varnhold.lua") return;
  const auto bytes = readWholeFile(scanFile);
  if (!bytes.ok() || bytes.value().empty()) return;
  const fs::path account = scanFile.parent_path().parent_path().filename();
  const fs::path folder = app.BackupFolder() / account;
  if (!createFolders(folder, kSharedFolder).ok()) return;
  if (!writeFileAtomic(folder / pathFromUtf8(backupName(modified)), bytes.value(), {.mode = kSharedFile}).ok()) return;
  prune(folder);
}

}  // namespace vrn
