#pragma once
// One HTTP exchange with the web service: the seam between the request layer
// and the platform's client (the program's own on Linux, WinHTTP on Windows). The
// client follows no redirects itself; the request layer does, so that the
// API key's travels are decided in one place for both platforms.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vrn {

// A request body, streamed from its source; a client announces its length
// when the source knows it.
class BodySource {
 public:
  virtual ~BodySource() = default;
  // Fills up to `size` bytes; 0 means the end of the body.
  virtual Result<std::size_t> read(char* buffer, std::size_t size) = 0;
  // Starts again from the first byte, for a redirect that sends the body
  // again; false when the source cannot (a file being streamed).
  virtual bool rewind() { return false; }
  // The body's length in bytes when it is known before it is sent (a text,
  // a file as it was when opened).
  virtual std::optional<std::uint64_t> length() const { return std::nullopt; }
};

std::unique_ptr<BodySource> bodyFromText(std::string text);
// Opens the file for reading; the error of opening it otherwise.
Result<std::unique_ptr<BodySource>> bodyFromFile(const std::filesystem::path& path);

// How many bytes of a reply body to read, decided by its status code once
// the headers have arrived. Bytes past it are never read; 0 reads nothing.
using BodyLimit = std::function<std::size_t(int status)>;

struct Reply {
  int status = 0;
  // Location header of a redirect reply, empty otherwise.
  std::string location;
  // At most the limit chosen for the status.
  std::string body;
  // Set when the body broke off before its end or the limit (a reset
  // connection, the time-out); `body` then holds what arrived.
  std::optional<Error> readError;
};

struct HttpExchange {
  std::string method;  // "GET" or "POST"
  std::string url;
  std::vector<std::pair<std::string, std::string>> headers;
  BodySource* body = nullptr;  // none: an empty body
};

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends the request and reads the reply through the limit. The whole
  // exchange, reading the body included, ends by the deadline. Fails when the
  // request cannot be built or the exchange fails before a status arrives.
  // Safe for concurrent use.
  virtual Result<Reply> send(const HttpExchange& exchange, std::chrono::steady_clock::time_point deadline,
                             const BodyLimit& limit) = 0;
};

// Why a secure connection failed, in the words both platforms' clients use,
// so that a player can tell a wrong clock from an intercepting proxy.
enum class SecureFailure { dates, authority, name, protocol, other };
Error secureFailureError(SecureFailure why);

// The platform's client: system proxy settings and certificate store.
std::shared_ptr<HttpClient> makeHttpClient();

}  // namespace vrn
