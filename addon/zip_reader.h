#pragma once
// Reads a ZIP archive held in memory. The archive is outside input: every
// offset, size and count is checked against the bytes before it is used, an
// entry is never inflated past the limit its caller gives, whatever its
// headers declare, and an entry whose content disagrees with its headers
// (size, CRC-32, local header) fails with an error instead of being read
// past. Entries are inflated piece by piece into a sink, so memory stays
// bounded by the archive and a small buffer.
//
// Read: stored (0) and deflated (8) entries, data descriptors (the sizes are
// taken from the central directory), ZIP64 end records and extra fields, an
// archive comment. Not read: encrypted entries, other methods, archives
// spread over several disks.

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vrn {

struct ZipEntry {
  std::string name;          // as stored, forward slashes
  bool isDirectory = false;  // by its attributes or a name ending in "/"
  bool encrypted = false;
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t packedSize = 0;
  std::uint64_t size = 0;  // declared uncompressed size
  std::uint64_t localHeader = 0;
};

// Receives an entry's content in order, one piece at a time; an error stops
// the extraction and is returned by it.
using ZipSink = std::function<Status(std::string_view piece)>;

class ZipReader {
 public:
  // Reads the end record and the whole central directory. The bytes are not
  // copied and must outlive the reader. Fails when they are not a ZIP
  // archive, its directory does not fit inside them, or two entries share or
  // overlap their local headers and data.
  static Result<ZipReader> open(std::string_view archive);

  // In the order the central directory lists them.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // Streams the entry's content into the sink and verifies it: at most
  // `limit` bytes are ever produced, and the content must have exactly the
  // declared size and CRC-32. The sink may have received pieces before a
  // failure is found.
  Status extract(const ZipEntry& entry, std::uint64_t limit, const ZipSink& sink) const;

  // The whole content of a small entry.
  Result<std::string> read(const ZipEntry& entry, std::uint64_t limit) const;

 private:
  ZipReader(std::string_view archive, std::uint64_t dataEnd, std::vector<ZipEntry> entries)
      : archive_(archive), dataEnd_(dataEnd), entries_(std::move(entries)) {}

  std::string_view archive_;
  std::uint64_t dataEnd_ = 0;  // entries' data lies before the central directory
  std::vector<ZipEntry> entries_;
};

}  // namespace vrn
