#pragma once
// The Linux client's reading of one reply off a connected socket, as an
// exchange reads it once its request has gone out: the heads and trailers
// within their budget, the body through the limit chosen for its status.
// The fuzz target of the reply path feeds it from a socket pair.

#include <chrono>

#include "base/result.h"
#include "base/unique_fd_linux.h"
#include "net/http_client.h"

namespace vrn {

Result<Reply> readReply(UniqueFd socket, std::chrono::steady_clock::time_point deadline, const BodyLimit& limit);

}  // namespace vrn
