#pragma once
// The versions the web service publishes: the newest program (with the
// SHA-256 digest of its executable) and the newest Varnhold addon, and which
// of them is newer than what the user has.

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "core/app.h"
#include "net/json_binding.h"

namespace vrn {

// The reply of the versions endpoint.
struct PublishedVersions {
  std::string Addon;
  std::string Companion;
  std::string Hash;  // 64 lower-case hexadecimal digits

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("Addon", &PublishedVersions::Addon),
                           json::field("Companion", &PublishedVersions::Companion),
                           json::field("companion_sha256", &PublishedVersions::Hash));
  }
};

// True when the candidate version is newer than the current one. Only the
// first four runs of decimal digits count, compared as numbers in order; a
// missing run counts as 0, and a run too long for 64 bits as the largest
// 64-bit number.
bool Newer(std::string_view candidate, std::string_view current);

// Reads the installed addon's version from a game folder (empty when none).
using InstalledAddonReader = std::function<std::string(const std::string& gameFolder)>;

// A newer program the service publishes: its version, and the SHA-256 digest
// its executable must have. Both empty when the program is current.
struct ProgramRelease {
  std::string Version;
  std::string Hash;
};

// Asks the service for the published versions, records in the App which of
// them is newer (App::SetUpdates), and gives the newer program's release, the
// one a self-update may install. A failed request, another status than 200 or
// a reply that does not decode changes nothing and gives nothing.
std::optional<ProgramRelease> CheckVersions(App& app, const InstalledAddonReader& installedAddon);

}  // namespace vrn
