#include "base/files.h"

#include <algorithm>
#include <fstream>

#include "base/paths.h"

namespace vrn {

namespace fs = std::filesystem;

Result<std::string> readWholeFile(const fs::path& path, std::uintmax_t limit) {
  std::error_code ec;
  const auto status = fs::status(path, ec);
  if (ec) return Error(ec.message());
  if (fs::is_directory(status)) return Error("is a folder: " + pathToUtf8(path));
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("cannot open " + pathToUtf8(path));
  std::string bytes;
  // One block of the right size rather than a chain of doublings; a file
  // that grows meanwhile still reads to its end or the limit.
  if (const auto size = fs::file_size(path, ec); !ec) bytes.reserve(std::min<std::uintmax_t>(size, limit));
  char buffer[64 * 1024];
  while (bytes.size() < limit) {
    const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof buffer, limit - bytes.size()));
    in.read(buffer, want);
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.gcount() < want) break;
  }
  if (in.bad()) return Error("cannot read " + pathToUtf8(path));
  return bytes;
}

}  // namespace vrn
