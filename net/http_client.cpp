#include "net/http_client.h"

#include <algorithm>
#include <cstring>
#include <fstream>

#include "base/paths.h"
#include "base/text.h"

namespace vrn {

namespace {

class TextBody final : public BodySource {
 public:
  explicit TextBody(std::string text) : text_(std::move(text)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    const std::size_t n = std::min(size, text_.size() - offset_);
    std::memcpy(buffer, text_.data() + offset_, n);
    offset_ += n;
    return n;
  }

  bool rewind() override {
    offset_ = 0;
    return true;
  }

  std::optional<std::uint64_t> length() const override { return text_.size(); }

 private:
  std::string text_;
  std::size_t offset_ = 0;
};

// Streams the file as the client asks for it, so a large scan never sits in
// memory whole. It cannot start again: the file may have changed meanwhile,
// and a resent body must be the bytes that were announced.
class FileBody final : public BodySource {
 public:
  FileBody(std::ifstream in, std::string name, std::uint64_t length)
      : in_(std::move(in)), name_(std::move(name)), length_(length) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (size == 0 || in_.eof()) return std::size_t{0};
    in_.read(buffer, static_cast<std::streamsize>(size));
    const auto n = static_cast<std::size_t>(in_.gcount());
    if (in_.bad() || (in_.fail() && !in_.eof())) return Error(format("cannot read %s", name_));
    return n;
  }

  std::optional<std::uint64_t> length() const override { return length_; }

 private:
  std::ifstream in_;
  std::string name_;
  std::uint64_t length_;
};

}  // namespace

std::unique_ptr<BodySource> bodyFromText(std::string text) { return std::make_unique<TextBody>(std::move(text)); }

Result<std::unique_ptr<BodySource>> bodyFromFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string name = pathToUtf8(path.filename());
  if (!in) return Error(format("cannot open %s", name));
  // The length of the file as it is opened, from the open file itself.
  in.seekg(0, std::ios::end);
  const std::streamoff length = in.tellg();
  in.seekg(0, std::ios::beg);
  if (length < 0 || !in) return Error(format("cannot read %s", name));
  return std::unique_ptr<BodySource>(
      std::make_unique<FileBody>(std::move(in), name, static_cast<std::uint64_t>(length)));
}

}  // namespace vrn
