#pragma once
// Writes a ZIP archive into memory: a local header and the data of each entry,
// then the central directory and its end record. Entries are deflated when
// that makes them smaller and stored otherwise, as ordinary archivers do.

#include <cstdint>
#include <string>
#include <string_view>

namespace vrn::sim {

class ZipWriter {
 public:
  // `name` uses forward slashes; a name ending in "/" is a directory entry.
  void add(std::string_view name, std::string_view data);
  // The whole archive; the writer is empty again afterwards.
  std::string finish();

 private:
  std::string body_;       // local headers and data
  std::string directory_;  // central directory entries
  std::uint16_t count_ = 0;
};

}  // namespace vrn::sim
