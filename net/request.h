#pragma once
// Floor net/: HTTP and JSON; includes only base/.
//
// Every request to the web service goes through `request`, which sets the
// program's headers, and JSON replies through `getJSON`. This layer judges
// no status (except in getJSON), retries nothing and reports nothing.
//
// Headers: "User-Agent: VRN-Companion/<version>" always; "Content-Type:
// application/json" on every POST except to exactly "/api/v1/scans" (also a
// POST without a body); "Authorization: Bearer <key>" when the key is not
// empty. Redirects are followed as an ordinary client does (at most 10), but
// the key never travels to another scheme, host or port than the base
// address's.

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"
#include "net/http_client.h"
#include "net/json_binding.h"

namespace vrn {

// Reply size limits.
inline constexpr std::size_t kJsonReplyLimit = 1u << 20;      // getJSON, scan outcome
inline constexpr std::size_t kAddonDataLimit = 32u << 20;     // plan and shared market data
inline constexpr std::size_t kAddonArchiveLimit = 20u << 20;  // the addon ZIP
inline constexpr std::size_t kArchiveEntryLimit = 8u << 20;   // each file in it
inline constexpr std::size_t kProgramFileLimit = 64u << 20;   // the program executable

inline constexpr std::chrono::seconds kExchangeTimeout{180};

// What requests need of the App: fixed after start-up, read without a lock.
struct ServiceConnection {
  std::string site;  // no trailing "/"
  std::shared_ptr<HttpClient> client;
  std::chrono::milliseconds timeout = kExchangeTimeout;
};

struct RequestSpec {
  std::string_view method;  // "GET" or "POST"
  std::string_view path;    // begins with "/"
  BodySource* body = nullptr;
  std::string_view key;  // empty: no Authorization header
  BodyLimit limit;       // none: read nothing
};

Result<Reply> request(const ServiceConnection& service, const RequestSpec& call);

struct JsonStatus {
  int status = 0;  // 0 when the exchange failed
  Status error;    // the exchange's error, or (with 200) the decoding error
};

// GET path into the record. Non-200: the status and no error, the record
// untouched. 200: the body read through 1 MiB and its first JSON value
// decoded; a body cut by the limit fails to decode.
template <json::JsonRecord R>
JsonStatus getJSON(const ServiceConnection& service, std::string_view path, std::string_view key, R& record) {
  auto reply = request(service, {.method = "GET", .path = path, .key = key, .limit = [](int status) {
                                   return status == 200 ? kJsonReplyLimit : 0;
                                 }});
  if (!reply.ok()) return {0, reply.error()};
  if (reply.value().status != 200) return {reply.value().status, {}};
  if (reply.value().readError) return {200, *reply.value().readError};
  R decoded{};
  Status status = json::decodeFirstValue(reply.value().body, decoded);
  if (status.ok()) record = std::move(decoded);
  return {200, status};
}

}  // namespace vrn
