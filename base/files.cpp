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

namespace {

// NAME "." PID "-" N ".tmp" with exactly this NAME.
bool isTemporaryOf(std::string_view name, std::string_view target) {
  return name.size() > target.size() + 1 && name.starts_with(target) && name[target.size()] == '.' &&
         name.find('.', target.size() + 1) == name.size() - 4;
}

}  // namespace

int removeStaleTemporaryFiles(const fs::path& folder, std::string_view onlyOf) {
  int removed = 0;
  for (const FolderEntry& entry : listFolder(folder)) {
    if (entry.isFolder) continue;
    const std::string name = pathToUtf8(entry.name);
    if (!onlyOf.empty() && !isTemporaryOf(name, onlyOf)) continue;
    const auto pid = temporaryFileProcess(name);
    if (!pid || processRuns(*pid)) continue;
    std::error_code ec;
    // A link or a folder behind a link is never followed: remove() takes the
    // entry itself.
    if (fs::remove(folder / entry.name, ec)) ++removed;
  }
  return removed;
}

namespace {

Status readPieces(ReadableFile& file, const std::function<bool(std::string_view)>& take, std::uintmax_t limit) {
  char buffer[64 * 1024];
  for (std::uintmax_t read = 0; read < limit;) {
    const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buffer, limit - read));
    const Result<std::size_t> got = file.read(buffer, want);
    if (!got.ok()) return got.error();
    if (got.value() == 0) break;
    read += got.value();
    if (!take(std::string_view(buffer, got.value()))) return {};
    // A regular file reads short only at its end.
    if (got.value() < want) break;
  }
  return {};
}

}  // namespace

// One lookup of the path (the open) and the size from the open file: every
// further call by path would walk the folders again.
Status readFileInPieces(const fs::path& path, const std::function<bool(std::string_view)>& take, std::uintmax_t limit,
                        const std::function<void(std::uintmax_t)>& opened) {
  Result<ReadableFile> file = ReadableFile::open(path);
  if (!file.ok()) return file.error();
  if (opened) opened(file.value().size());
  return readPieces(file.value(), take, limit);
}

Result<std::string> readWholeFile(ReadableFile& file, std::uintmax_t limit) {
  std::string bytes;
  // One block of the right size rather than a chain of doublings; a file
  // that grows meanwhile still reads to its end or the limit.
  reserveForFilling(bytes, static_cast<std::size_t>(std::min(file.size(), limit)));
  const Status read = readPieces(
      file,
      [&](std::string_view piece) {
        bytes.append(piece);
        return true;
      },
      limit);
  if (!read.ok()) return read.error();
  return bytes;
}

Result<std::string> readWholeFile(const fs::path& path, std::uintmax_t limit) {
  Result<ReadableFile> file = ReadableFile::open(path);
  if (!file.ok()) return file.error();
  return readWholeFile(file.value(), limit);
}

Status setModificationTime(const fs::path& path, std::chrono::system_clock::time_point when) {
  std::error_code ec;
  fs::last_write_time(path, std::chrono::file_clock::from_sys(when), ec);
  if (ec) return Error("cannot set the time of " + pathToUtf8(path) + ": " + ec.message());
  return {};
}

}  // namespace vrn
