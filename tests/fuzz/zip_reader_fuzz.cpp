// The addon archive is outside input: whatever bytes arrive, opening them and
// reading every entry must neither crash nor read outside them, an entry
// that reads must have exactly its declared size, and the entries that read
// never use more packed bytes together than the archive holds (no two share
// their data). The first bytes are also taken as a Varnhold.toc for its
// version line.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "addon/addon_install.h"
#include "addon/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);

  (void)vrn::addonVersionOf(bytes);

  const auto reader = vrn::ZipReader::open(bytes);
  if (!reader.ok()) return 0;
  // A small limit keeps each run quick; the limit's handling is the same.
  constexpr std::uint64_t kLimit = 1u << 20;
  std::uint64_t packedRead = 0;
  for (const vrn::ZipEntry& entry : reader.value().entries()) {
    std::uint64_t received = 0;
    const vrn::Status read = reader.value().extract(entry, kLimit, [&received](std::string_view piece) {
      received += piece.size();
      return vrn::Status();
    });
    if (received > kLimit || (read.ok() && received != entry.size)) std::abort();
    if (read.ok()) packedRead += entry.packedSize;
  }
  if (packedRead > size) std::abort();
  return 0;
}
