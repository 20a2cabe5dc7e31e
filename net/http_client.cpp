#include "net/http_client.h"

#include <algorithm>
#include <cstring>

#include "base/files.h"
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
  FileBody(ReadableFile file, std::string name) : file_(std::move(file)), name_(std::move(name)) {}

  Result<std::size_t> read(char* buffer, std::size_t size) override {
    if (size == 0) return std::size_t{0};
    Result<std::size_t> got = file_.read(buffer, size);
    if (!got.ok()) return Error(format("cannot read %s", name_));
    return got;
  }

  // The length of the file as it was opened, from the open file itself.
  std::optional<std::uint64_t> length() const override { return file_.size(); }

 private:
  ReadableFile file_;
  std::string name_;
};

}  // namespace

Error secureFailureError(SecureFailure why) {
  switch (why) {
    case SecureFailure::dates:
      return Error("the server's certificate has expired or is not yet valid");
    case SecureFailure::authority:
      return Error("the server's certificate is not signed by a trusted authority");
    case SecureFailure::name:
      return Error("the server's certificate is made out to another name");
    case SecureFailure::protocol:
      return Error("the server and this program share no secure protocol");
    case SecureFailure::other:
      break;
  }
  return Error("the secure connection failed");
}

std::unique_ptr<BodySource> bodyFromText(std::string text) { return std::make_unique<TextBody>(std::move(text)); }

Result<std::unique_ptr<BodySource>> bodyFromFile(const std::filesystem::path& path) {
  const std::string name = pathToUtf8(path.filename());
  Result<ReadableFile> file = ReadableFile::open(path);
  if (!file.ok()) return Error(format("cannot open %s", name));
  return std::unique_ptr<BodySource>(std::make_unique<FileBody>(std::move(file).value(), name));
}

}  // namespace vrn
