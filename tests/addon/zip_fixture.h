#pragma once
// Builds ZIP archives for the tests, byte by byte, with every field that a
// damaged or lying archive gets wrong open to be set.

#include <zlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vrn::test {

struct FixtureEntry {
  std::string name;
  std::string data;
  bool deflate = true;
  std::uint16_t flags = 0x0800;         // names are UTF-8
  std::optional<std::uint16_t> method;  // in place of stored or deflated
  std::uint32_t attributes = 0100644u << 16;
  // What the headers declare, in place of the truth.
  std::optional<std::uint32_t> crc;
  std::optional<std::uint64_t> size;
  std::optional<std::uint64_t> packedSize;
  // The local header's own view, in place of the directory's.
  std::optional<std::string> localName;
  std::optional<std::uint64_t> localSize;
  // Cuts the packed data to this many bytes (the headers keep their sizes).
  std::optional<std::size_t> cutData;
  // Bytes that belong to no entry, after the packed data.
  std::size_t padding = 0;
  // Sizes after the data (flag 8), the local header holding zeros.
  bool dataDescriptor = false;
  // Sizes and offset in ZIP64 extra fields, the ordinary fields all ones.
  bool zip64 = false;
  std::optional<std::uint64_t> localOffset;
  // Only a directory record, pointing at localOffset: no local header or data
  // of its own, so it lists bytes that another record lists too.
  bool directoryOnly = false;
};

struct FixtureOptions {
  std::string comment;
  bool zip64End = false;  // ZIP64 end record and locator, the end record saturated
  std::optional<std::uint16_t> count;
  std::optional<std::uint32_t> directoryOffset;
};

inline void put16(std::string& out, std::uint64_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}
inline void put32(std::string& out, std::uint64_t v) {
  put16(out, v & 0xffff);
  put16(out, (v >> 16) & 0xffff);
}
inline void put64(std::string& out, std::uint64_t v) {
  put32(out, v & 0xffffffff);
  put32(out, v >> 32);
}

inline std::string deflateRaw(std::string_view data) {
  z_stream z{};
  deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

inline std::uint32_t crcOf(std::string_view data) {
  return static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

inline std::string buildZip(const std::vector<FixtureEntry>& entries, const FixtureOptions& options = {}) {
  std::string out, directory;
  for (const FixtureEntry& e : entries) {
    std::string packed = e.deflate ? deflateRaw(e.data) : e.data;
    const std::uint16_t method = e.method.value_or(e.deflate ? 8 : 0);
    const std::uint32_t crc = e.crc.value_or(crcOf(e.data));
    const std::uint64_t size = e.size.value_or(e.data.size());
    const std::uint64_t packedSize = e.packedSize.value_or(packed.size());
    if (e.cutData) packed.resize(*e.cutData);
    const std::uint16_t flags = e.flags | (e.dataDescriptor ? 0x0008 : 0);
    const std::uint64_t offset = e.localOffset.value_or(out.size());
    const std::string localName = e.localName.value_or(e.name);
    const std::uint64_t localSize = e.localSize.value_or(size);
    const bool hidden = e.dataDescriptor;
    const std::uint64_t all = 0xffffffff;

    if (!e.directoryOnly) {
      put32(out, 0x04034b50);
      put16(out, e.zip64 ? 45 : 20);
      put16(out, flags);
      put16(out, method);
      put32(out, 0);  // time and date
      put32(out, hidden ? 0 : crc);
      put32(out, hidden ? 0 : e.zip64 ? all : packedSize);
      put32(out, hidden ? 0 : e.zip64 ? all : localSize);
      put16(out, localName.size());
      put16(out, e.zip64 ? 20 : 0);
      out += localName;
      if (e.zip64) {
        put16(out, 1);
        put16(out, 16);
        put64(out, hidden ? 0 : localSize);
        put64(out, hidden ? 0 : packedSize);
      }
      out += packed;
      out.append(e.padding, '\0');
      if (e.dataDescriptor) {
        put32(out, 0x08074b50);
        put32(out, crc);
        if (e.zip64) {
          put64(out, packedSize);
          put64(out, size);
        } else {
          put32(out, packedSize);
          put32(out, size);
        }
      }
    }

    put32(directory, 0x02014b50);
    put16(directory, (3 << 8) | 45);
    put16(directory, e.zip64 ? 45 : 20);
    put16(directory, flags);
    put16(directory, method);
    put32(directory, 0);
    put32(directory, crc);
    put32(directory, e.zip64 ? all : packedSize);
    put32(directory, e.zip64 ? all : size);
    put16(directory, e.name.size());
    put16(directory, e.zip64 ? 28 : 0);
    put16(directory, 0);  // comment
    put16(directory, 0);  // disk
    put16(directory, 0);  // internal attributes
    put32(directory, e.attributes);
    put32(directory, e.zip64 ? all : offset);
    directory += e.name;
    if (e.zip64) {
      put16(directory, 1);
      put16(directory, 24);
      put64(directory, size);
      put64(directory, packedSize);
      put64(directory, offset);
    }
  }
  const std::uint64_t directoryOffset = out.size();
  out += directory;
  const std::uint64_t count = options.count.value_or(entries.size());
  if (options.zip64End) {
    const std::uint64_t record = out.size();
    put32(out, 0x06064b50);
    put64(out, 44);
    put16(out, 45);
    put16(out, 45);
    put32(out, 0);
    put32(out, 0);
    put64(out, count);
    put64(out, count);
    put64(out, directory.size());
    put64(out, options.directoryOffset.value_or(directoryOffset));
    put32(out, 0x07064b50);
    put32(out, 0);
    put64(out, record);
    put32(out, 1);
  }
  put32(out, 0x06054b50);
  put32(out, 0);  // disks
  put16(out, options.zip64End ? 0xffff : count);
  put16(out, options.zip64End ? 0xffff : count);
  put32(out, options.zip64End ? 0xffffffff : directory.size());
  put32(out, options.zip64End ? 0xffffffff : options.directoryOffset.value_or(directoryOffset));
  put16(out, options.comment.size());
  out += options.comment;
  return out;
}

// An entry's local header and data as buildZip lays them out (without ZIP64
// fields), to be placed inside another entry's data.
inline std::string localPart(const FixtureEntry& entry) {
  const std::string zip = buildZip({entry});
  return zip.substr(0, zip.size() - 22 - (46 + entry.name.size()));
}

}  // namespace vrn::test
