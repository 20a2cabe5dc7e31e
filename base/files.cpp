#include "base/files.h"

#include <algorithm>

#include "base/memory.h"
#include "base/paths.h"

namespace vrn {

namespace fs = std::filesystem;

bool isRealFolder(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(fs::symlink_status(path, ec));
}

bool isRealFile(const fs::path& path) {
  std::error_code ec;
  return fs::is_regular_file(fs::symlink_status(path, ec));
}

std::optional<unsigned long> temporaryFileProcess(std::string_view name) {
  // NAME "." PID "-" N ".tmp", NAME not empty, PID and N decimal digits.
  constexpr std::string_view kSuffix = ".tmp";
  if (!name.ends_with(kSuffix)) return std::nullopt;
  name.remove_suffix(kSuffix.size());
  const auto digitsBefore = [&](char separator) -> std::optional<std::string_view> {
    const std::size_t at = name.rfind(separator);
    if (at == std::string_view::npos || at + 1 == name.size()) return std::nullopt;
    const std::string_view digits = name.substr(at + 1);
    if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    name = name.substr(0, at);
    return digits;
  };
  if (!digitsBefore('-')) return std::nullopt;
  const auto pid = digitsBefore('.');
  if (!pid || name.empty() || pid->size() > 10) return std::nullopt;
  const unsigned long long value = std::stoull(std::string(*pid));
  if (value == 0 || value > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<unsigned long>(value);
}

int removeStaleTemporaryFiles(const fs::path& folder) {
  int removed = 0;
  for (const FolderEntry& entry : listFolder(folder)) {
    if (entry.isFolder) continue;
    const auto pid = temporaryFileProcess(pathToUtf8(entry.name));
    if (!pid || processRuns(*pid)) continue;
    std::error_code ec;
    // A link or a folder behind a link is never followed: remove() takes the
    // entry itself.
    if (fs::remove(folder / entry.name, ec)) ++removed;
  }
  return removed;
}

Result<std::string> readWholeFile(const fs::path& path, std::uintmax_t limit) {
  std::string bytes;
  // One block of the right size rather than a chain of doublings; a file
  // that grows meanwhile still reads to its end or the limit.
  const Status read = readFileInPieces(
      path,
      [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      },
      limit, [&](std::uintmax_t size) { reserveForFilling(bytes, std::min(size, limit)); });
  if (!read.ok()) return read.error();
  return bytes;
}

Status setModificationTime(const fs::path& path, std::chrono::system_clock::time_point when) {
  std::error_code ec;
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when), ec);
  if (ec) return Error("cannot set the time of " + pathToUtf8(path) + ": " + ec.message());
  return {};
}

}  // namespace vrn
