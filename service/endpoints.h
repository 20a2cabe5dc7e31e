#pragma once
// Every address of the web service the program uses, in one place. Paths are
// appended to the service base address (which never ends in "/").

#include <cstdint>
#include <string>
#include <string_view>

#include "net/url_text.h"

namespace vrn::endpoints {

// Pairing: start a request (no key), then claim it until approved (no key).
// The code comes from the service and is encoded as any value in a path.
inline constexpr std::string_view kDevices = "/api/v1/devices";
inline std::string claim(std::string_view code) {
  return std::string(kDevices) + "/" + percentEncodeSegment(code) + "/claim";
}

// The account behind the key: name, home market, house.
inline constexpr std::string_view kMe = "/api/v1/me";

// Scan upload: the raw saved-variables bytes, and the only POST sent without
// a content type.
inline constexpr std::string_view kScans = "/api/v1/scans";

// Addon data files (Lua text beginning "local _, broker = ...").
inline constexpr std::string_view kPlan = "/api/v1/plan.lua";
inline std::string sharedMarketData(std::int64_t homeMarket) {
  return "/api/v1/markets/" + std::to_string(homeMarket) + "/shared.lua";
}

// Market advice.
inline constexpr std::string_view kAlerts = "/api/v1/alerts";
inline constexpr std::string_view kPicks = "/api/v1/picks";
inline std::string watch(std::int64_t market, std::int64_t item) {
  return "/api/v1/markets/" + std::to_string(market) + "/items/" + std::to_string(item) + "/watch";
}

// Published versions (no key), the addon archive and the program file.
inline constexpr std::string_view kVersions = "/api/v1/versions";
inline constexpr std::string_view kAddonArchive = "/addon/Varnhold.zip";
inline constexpr std::string_view kProgramFile = "/companion/VRN-Companion.exe";

// Pages of the service's site opened in the browser.
inline constexpr std::string_view kAccountPage = "/account";
inline constexpr std::string_view kAskTalvoPage = "/ai#ask";
inline constexpr std::string_view kWatchlistPage = "/account#watch";

}  // namespace vrn::endpoints
