#pragma once
// Connecting the program to the user's account: the service opens a pairing
// request, the user approves it in the browser, and the program claims the
// API key. There is no password and no login form in the program.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "base/result.h"

namespace vrn {

class App;

struct PairingWait {
  std::chrono::milliseconds total{std::chrono::minutes(10)};
  std::chrono::milliseconds pause{std::chrono::seconds(2)};
};

// The pairing request the player is asked to approve: its code, which the
// approval page shows too, and that page's address.
struct PairingPage {
  std::string code;
  std::string address;
};

// Pairs the program with an account; on success the key is stored and saved.
// `open` is handed the approval page (only an http or https address) before
// the wait for the approval begins.
// Errors: the start request's own error, "the site did not start the
// connection", "the connection request expired", "nobody approved the
// connection in the browser". The pairing secret is never shown, logged or
// stored.
Status Pair(App& app, const std::function<void(const PairingPage&)>& open, const PairingWait& wait = {});

// Asks the service whose key it is: sets the identity text and returns the
// account's home market, or nothing (no key, a failed request, no market).
std::optional<std::int64_t> Identify(App& app);

}  // namespace vrn
