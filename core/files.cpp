/*
 * Reads a file into memory in pieces of at most 64 KiB; a folder, or a path that cannot be
 * examined or opened, gives an error instead.
 */
#include "core/files.h"

#include <fstream>

#include "core/paths.h"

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
  char buffer[64 * 1024];
  while (bytes.size() < limit) {
    // With a limit of 100000, the first read asks for 65536 bytes and the second for 34464, so the
    // text never outgrows the limit.
    const auto want = static_cast<std::streamsize>(std::min<std::uintmax_t>(sizeof buffer, limit - bytes.size()));
    in.read(buffer, want);
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
    if (in.gcount() < want) break;
  }
  if (in.bad()) return Error("cannot read " + pathToUtf8(path));
  return bytes;
}

}  // namespace vrn
