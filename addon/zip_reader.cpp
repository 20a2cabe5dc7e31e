#include "addon/zip_reader.h"

#include <zlib.h>

#include <algorithm>
#include <optional>

namespace vrn {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kLongestComment = 0xffff;
constexpr std::uint16_t kZip64Extra = 0x0001;
constexpr std::uint16_t kFlagEncrypted = 0x0001;
constexpr std::uint16_t kFlagDataDescriptor = 0x0008;
constexpr std::uint16_t kStored = 0;
constexpr std::uint16_t kDeflated = 8;
constexpr std::uint32_t kSaturated32 = 0xffffffff;
constexpr std::uint16_t kSaturated16 = 0xffff;
constexpr std::size_t kPiece = std::size_t{64} * 1024;

// Little-endian fields; callers have checked that they lie inside the bytes.
std::uint16_t get16(std::string_view b, std::uint64_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(b[at]) | (static_cast<unsigned char>(b[at + 1]) << 8));
}
std::uint32_t get32(std::string_view b, std::uint64_t at) {
  return get16(b, at) | (static_cast<std::uint32_t>(get16(b, at + 2)) << 16);
}
std::uint64_t get64(std::string_view b, std::uint64_t at) {
  return get32(b, at) | (static_cast<std::uint64_t>(get32(b, at + 4)) << 32);
}

// Whether `size` bytes from `at` end at or before `end`, without overflow.
bool fits(std::uint64_t at, std::uint64_t size, std::uint64_t end) { return at <= end && size <= end - at; }

Error notAnArchive() { return Error("not a zip archive"); }

Error entryError(const ZipEntry& entry, std::string_view what) {
  return Error("the archive entry " + entry.name + " " + std::string(what));
}

// The end record: the last one whose comment reaches exactly to the end of
// the bytes. A record found inside a comment, or inside a stored archive
// within the archive, does not end the bytes and is passed over.
std::optional<std::uint64_t> findEndRecord(std::string_view archive) {
  if (archive.size() < kEndSize) return std::nullopt;
  const std::uint64_t last = archive.size() - kEndSize;
  const std::uint64_t first = last > kLongestComment ? last - kLongestComment : 0;
  for (std::uint64_t at = last + 1; at-- > first;) {
    if (get32(archive, at) == kEndSignature && at + kEndSize + get16(archive, at + 20) == archive.size()) return at;
  }
  return std::nullopt;
}

struct Directory {
  std::uint64_t count = 0;
  std::uint64_t size = 0;
  std::uint64_t offset = 0;
  std::uint64_t end = 0;  // where the records after the directory begin
};

// The ZIP64 end record through its locator just before the end record.
std::optional<Directory> readZip64End(std::string_view archive, std::uint64_t endRecord) {
  if (endRecord < kZip64LocatorSize) return std::nullopt;
  const std::uint64_t locator = endRecord - kZip64LocatorSize;
  if (get32(archive, locator) != kZip64LocatorSignature) return std::nullopt;
  const std::uint64_t record = get64(archive, locator + 8);
  if (get32(archive, locator + 4) != 0 || get32(archive, locator + 16) > 1) return std::nullopt;
  if (!fits(record, kZip64EndSize, locator) || get32(archive, record) != kZip64EndSignature) return std::nullopt;
  if (get32(archive, record + 16) != 0 || get32(archive, record + 20) != 0) return std::nullopt;
  if (get64(archive, record + 24) != get64(archive, record + 32)) return std::nullopt;
  return Directory{.count = get64(archive, record + 32),
                   .size = get64(archive, record + 40),
                   .offset = get64(archive, record + 48),
                   .end = record};
}

std::optional<Directory> readDirectoryPlace(std::string_view archive, std::uint64_t endRecord) {
  // Archives spread over several disks are not read.
  if (get16(archive, endRecord + 4) != 0 || get16(archive, endRecord + 6) != 0) return std::nullopt;
  if (get16(archive, endRecord + 8) != get16(archive, endRecord + 10)) return std::nullopt;
  Directory place{.count = get16(archive, endRecord + 10),
                  .size = get32(archive, endRecord + 12),
                  .offset = get32(archive, endRecord + 16),
                  .end = endRecord};
  // Fields too small for their value hold all ones, and the ZIP64 end
  // record holds the value.
  const bool saturated = place.count == kSaturated16 || place.size == kSaturated32 || place.offset == kSaturated32;
  if (const auto zip64 = readZip64End(archive, endRecord)) {
    if (place.count == kSaturated16) place.count = zip64->count;
    if (place.size == kSaturated32) place.size = zip64->size;
    if (place.offset == kSaturated32) place.offset = zip64->offset;
    place.end = zip64->end;
  } else if (saturated) {
    return std::nullopt;
  }
  if (!fits(place.offset, place.size, place.end)) return std::nullopt;
  // Each record takes at least its fixed part, which bounds the count before
  // anything is reserved for it.
  if (place.count > place.size / kCentralSize) return std::nullopt;
  return place;
}

// Replaces the saturated sizes and offset by the values of the ZIP64 extra
// field, which holds them in this order, each only when saturated. False when
// the extra fields are malformed or the needed values are missing.
bool applyZip64Extra(std::string_view extra, std::uint64_t& size, std::uint64_t& packedSize,
                     std::uint64_t* localHeader) {
  bool needed = size == kSaturated32 || packedSize == kSaturated32 || (localHeader && *localHeader == kSaturated32);
  for (std::uint64_t at = 0; at + 4 <= extra.size();) {
    const std::uint16_t id = get16(extra, at);
    const std::uint16_t length = get16(extra, at + 2);
    if (!fits(at + 4, length, extra.size())) return false;
    if (id == kZip64Extra) {
      std::uint64_t field = at + 4;
      const std::uint64_t end = field + length;
      for (std::uint64_t* value : {&size, &packedSize, localHeader}) {
        if (value == nullptr || *value != kSaturated32) continue;
        if (!fits(field, 8, end)) return false;
        *value = get64(extra, field);
        field += 8;
      }
      needed = false;
    }
    at += 4 + length;
  }
  return !needed;
}

// Where an entry's data begins: after its local header, which must lie whole
// before `dataEnd` and carry its signature.
std::optional<std::uint64_t> dataStart(std::string_view archive, std::uint64_t dataEnd, std::uint64_t local) {
  if (!fits(local, kLocalSize, dataEnd) || get32(archive, local) != kLocalSignature) return std::nullopt;
  const std::uint64_t headerSize = kLocalSize + get16(archive, local + 26) + get16(archive, local + 28);
  if (!fits(local, headerSize, dataEnd)) return std::nullopt;
  return local + headerSize;
}

// Whether every entry has its local header and data to itself. Records that
// share bytes would let a few bytes of directory unpack the same data again
// and again. An entry whose local header cannot be read is left out: it never
// gives any content.
bool entriesApart(std::string_view archive, std::uint64_t dataEnd, const std::vector<ZipEntry>& entries) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> spans;  // [begin, end)
  spans.reserve(entries.size());
  for (const ZipEntry& entry : entries) {
    const auto data = dataStart(archive, dataEnd, entry.localHeader);
    if (!data) continue;
    spans.emplace_back(entry.localHeader, *data + std::min(entry.packedSize, dataEnd - *data));
  }
  std::sort(spans.begin(), spans.end());
  // Sorted by their beginnings, two spans overlap only if two neighbours do.
  for (std::size_t i = 1; i < spans.size(); ++i) {
    if (spans[i].first < spans[i - 1].second) return false;
  }
  return true;
}

bool isDirectory(std::string_view name, std::uint16_t madeBy, std::uint32_t attributes) {
  constexpr std::uint32_t kDosDirectory = 0x10;
  constexpr std::uint32_t kUnixHost = 3;
  constexpr std::uint32_t kUnixTypeMask = 0170000;
  constexpr std::uint32_t kUnixDirectory = 0040000;
  if (!name.empty() && name.back() == '/') return true;
  if (attributes & kDosDirectory) return true;
  return (madeBy >> 8) == kUnixHost && ((attributes >> 16) & kUnixTypeMask) == kUnixDirectory;
}

// Calls inflateEnd on every way out.
struct Inflater {
  z_stream stream{};
  bool ready = false;
  Inflater() { ready = inflateInit2(&stream, -MAX_WBITS) == Z_OK; }
  ~Inflater() {
    if (ready) inflateEnd(&stream);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;
};

}  // namespace

Result<ZipReader> ZipReader::open(std::string_view archive) {
  const auto endRecord = findEndRecord(archive);
  if (!endRecord) return notAnArchive();
  const auto place = readDirectoryPlace(archive, *endRecord);
  if (!place) return notAnArchive();

  std::vector<ZipEntry> entries;
  entries.reserve(place->count);
  const std::uint64_t directoryEnd = place->offset + place->size;
  std::uint64_t at = place->offset;
  for (std::uint64_t i = 0; i < place->count; ++i) {
    if (!fits(at, kCentralSize, directoryEnd) || get32(archive, at) != kCentralSignature) return notAnArchive();
    const std::uint16_t nameSize = get16(archive, at + 28);
    const std::uint16_t extraSize = get16(archive, at + 30);
    const std::uint16_t commentSize = get16(archive, at + 32);
    const std::uint64_t recordSize = kCentralSize + nameSize + extraSize + commentSize;
    if (!fits(at, recordSize, directoryEnd)) return notAnArchive();
    if (get16(archive, at + 34) != 0 && get16(archive, at + 34) != kSaturated16) return notAnArchive();

    ZipEntry entry;
    entry.name = std::string(archive.substr(at + kCentralSize, nameSize));
    entry.flags = get16(archive, at + 8);
    entry.encrypted = (entry.flags & kFlagEncrypted) != 0;
    entry.method = get16(archive, at + 10);
    entry.crc = get32(archive, at + 16);
    entry.packedSize = get32(archive, at + 20);
    entry.size = get32(archive, at + 24);
    entry.localHeader = get32(archive, at + 42);
    entry.isDirectory = isDirectory(entry.name, get16(archive, at + 4), get32(archive, at + 38));
    if (!applyZip64Extra(archive.substr(at + kCentralSize + nameSize, extraSize), entry.size, entry.packedSize,
                         &entry.localHeader)) {
      return notAnArchive();
    }
    entries.push_back(std::move(entry));
    at += recordSize;
  }
  if (!entriesApart(archive, place->offset, entries)) return notAnArchive();
  return ZipReader(archive, place->offset, std::move(entries));
}

Status ZipReader::extract(const ZipEntry& entry, std::uint64_t limit, const ZipSink& sink) const {
  if (entry.encrypted) return entryError(entry, "is encrypted");
  if (entry.method != kStored && entry.method != kDeflated) {
    return entryError(entry, "uses an unsupported compression method (" + std::to_string(entry.method) + ")");
  }
  if (entry.size > limit) return entryError(entry, "is too large");

  // The local header must describe the same entry as the directory.
  const std::uint64_t local = entry.localHeader;
  const auto start = dataStart(archive_, dataEnd_, local);
  if (!start) return entryError(entry, "is damaged");
  const std::uint64_t data = *start;
  const std::uint16_t localFlags = get16(archive_, local + 6);
  const std::uint16_t nameSize = get16(archive_, local + 26);
  const std::uint16_t extraSize = get16(archive_, local + 28);
  bool agrees = archive_.substr(local + kLocalSize, nameSize) == entry.name &&
                get16(archive_, local + 8) == entry.method &&
                (localFlags & kFlagEncrypted) == (entry.flags & kFlagEncrypted);
  // With a data descriptor the local sizes and CRC are written after the
  // data (often as zeros here); the directory's are used.
  if (agrees && (localFlags & kFlagDataDescriptor) == 0) {
    std::uint64_t packedSize = get32(archive_, local + 18);
    std::uint64_t size = get32(archive_, local + 22);
    agrees = applyZip64Extra(archive_.substr(local + kLocalSize + nameSize, extraSize), size, packedSize, nullptr) &&
             get32(archive_, local + 14) == entry.crc && packedSize == entry.packedSize && size == entry.size;
  }
  if (!agrees) return entryError(entry, "does not match its local header");
  if (!fits(data, entry.packedSize, dataEnd_)) return entryError(entry, "is damaged");
  const std::string_view packed = archive_.substr(data, entry.packedSize);

  uLong crc = crc32(0L, Z_NULL, 0);
  std::uint64_t produced = 0;
  // Hands a piece on; refuses anything past the declared size.
  const auto deliver = [&](std::string_view piece) -> Status {
    if (piece.size() > entry.size - produced) return entryError(entry, "is larger than its declared size");
    produced += piece.size();
    crc = crc32_z(crc, reinterpret_cast<const Bytef*>(piece.data()), piece.size());
    return sink(piece);
  };

  if (entry.method == kStored) {
    if (entry.packedSize != entry.size) return entryError(entry, "does not have its declared size");
    for (std::size_t at = 0; at < packed.size(); at += kPiece) {
      if (Status passed = deliver(packed.substr(at, kPiece)); !passed.ok()) return passed;
    }
  } else {
    Inflater inflater;
    if (!inflater.ready) return Error("cannot start inflating");
    z_stream& z = inflater.stream;
    std::uint64_t fed = 0;
    char buffer[kPiece];
    for (;;) {
      if (z.avail_in == 0 && fed < packed.size()) {
        const std::size_t chunk = std::min<std::uint64_t>(packed.size() - fed, 1u << 30);
        z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(packed.data() + fed));
        z.avail_in = static_cast<uInt>(chunk);
        fed += chunk;
      }
      // Room for one byte past the declared size at most, which tells a
      // header that declares too little.
      const std::uint64_t room = std::min<std::uint64_t>(kPiece, entry.size - produced + 1);
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = static_cast<uInt>(room);
      const int rc = inflate(&z, Z_NO_FLUSH);
      if (rc != Z_OK && rc != Z_STREAM_END && rc != Z_BUF_ERROR) return entryError(entry, "is damaged");
      const std::size_t got = room - z.avail_out;
      if (Status passed = deliver({buffer, got}); !passed.ok()) return passed;
      if (rc == Z_STREAM_END) break;
      // No progress with all input given: the deflated data is cut short.
      if (rc == Z_BUF_ERROR || (got == 0 && z.avail_in == 0 && fed == packed.size())) {
        return entryError(entry, "is damaged");
      }
    }
    // The deflated stream must fill exactly the declared packed size.
    if (z.avail_in != 0 || fed != packed.size()) return entryError(entry, "does not have its declared size");
  }
  if (produced != entry.size) return entryError(entry, "does not have its declared size");
  if (crc != entry.crc) return entryError(entry, "fails its CRC-32 check");
  return {};
}

Result<std::string> ZipReader::read(const ZipEntry& entry, std::uint64_t limit) const {
  std::string content;
  if (entry.size <= limit) content.reserve(entry.size);
  Status done = extract(entry, limit, [&content](std::string_view piece) -> Status {
    content.append(piece);
    return {};
  });
  if (!done.ok()) return done.error();
  return content;
}

}  // namespace vrn
