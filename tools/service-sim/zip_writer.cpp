#include "tools/service-sim/zip_writer.h"

#include <zlib.h>

#include <optional>

namespace vrn::sim {

namespace {

void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xff));
  out.push_back(static_cast<char>((v >> 8) & 0xff));
}

void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xffff);
  put16(out, v >> 16);
}

// Raw deflate (no zlib header), the form ZIP keeps inside an entry; nothing
// when zlib fails, and the entry is then stored.
std::optional<std::string> deflateRaw(std::string_view data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) return std::nullopt;
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) return std::nullopt;
  return out;
}

// 2024-05-01 12:00:00 in MS-DOS form; a fixed time keeps archives identical
// from run to run.
constexpr std::uint16_t kDosTime = (12 << 11);
constexpr std::uint16_t kDosDate = ((2024 - 1980) << 9) | (5 << 5) | 1;

}  // namespace

void ZipWriter::add(std::string_view name, std::string_view data) {
  const bool directory = !name.empty() && name.back() == '/';
  const auto crc = static_cast<std::uint32_t>(
      crc32(0L, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
  std::string packed(data);
  std::uint16_t method = 0;
  if (auto deflated = deflateRaw(data); deflated && deflated->size() < data.size()) {
    packed = std::move(*deflated);
    method = 8;
  }
  const auto offset = static_cast<std::uint32_t>(body_.size());
  const auto nameSize = static_cast<std::uint32_t>(name.size());

  put32(body_, 0x04034b50);
  put16(body_, 20);      // version needed to extract
  put16(body_, 0x0800);  // names are UTF-8
  put16(body_, method);
  put16(body_, kDosTime);
  put16(body_, kDosDate);
  put32(body_, crc);
  put32(body_, static_cast<std::uint32_t>(packed.size()));
  put32(body_, static_cast<std::uint32_t>(data.size()));
  put16(body_, nameSize);
  put16(body_, 0);  // extra field
  body_.append(name);
  body_.append(packed);

  put32(directory_, 0x02014b50);
  put16(directory_, (3 << 8) | 20);  // made by: Unix, 2.0 (so the mode below counts)
  put16(directory_, 20);
  put16(directory_, 0x0800);
  put16(directory_, method);
  put16(directory_, kDosTime);
  put16(directory_, kDosDate);
  put32(directory_, crc);
  put32(directory_, static_cast<std::uint32_t>(packed.size()));
  put32(directory_, static_cast<std::uint32_t>(data.size()));
  put16(directory_, nameSize);
  put16(directory_, 0);  // extra field
  put16(directory_, 0);  // comment
  put16(directory_, 0);  // disk number
  put16(directory_, 0);  // internal attributes
  // External attributes: Unix mode in the high half, the MS-DOS directory
  // flag in the low byte.
  put32(directory_, directory ? ((040755u << 16) | 0x10) : (0100644u << 16));
  put32(directory_, offset);
  directory_.append(name);
  ++count_;
}

std::string ZipWriter::finish() {
  std::string out = std::move(body_);
  const auto directoryOffset = static_cast<std::uint32_t>(out.size());
  out.append(directory_);
  put32(out, 0x06054b50);
  put16(out, 0);  // this disk
  put16(out, 0);  // disk of the directory
  put16(out, count_);
  put16(out, count_);
  put32(out, static_cast<std::uint32_t>(directory_.size()));
  put32(out, directoryOffset);
  put16(out, 0);  // comment
  body_.clear();
  directory_.clear();
  count_ = 0;
  return out;
}

}  // namespace vrn::sim
