/*
 * Compares the service's published versions with the running program and the installed addon.
 * CheckVersions fetches them, asks Newer about each, records the result in the App and returns the
 * program's release.
 */
#include "update/version_check.h"

#include <array>
#include <cstdint>
#include <limits>

#include "base/version.h"
#include "service/endpoints.h"

namespace vrn {

namespace {

constexpr std::size_t kCountedRuns = 4;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The first four runs of decimal digits as numbers; missing runs are 0.
std::array<std::int64_t, kCountedRuns> versionNumbers(std::string_view text) {
  constexpr std::int64_t kLargest = std::numeric_limits<std::int64_t>::max();
  std::array<std::int64_t, kCountedRuns> numbers{};
  std::size_t found = 0;
  for (std::size_t i = 0; i < text.size() && found < kCountedRuns;) {
    if (!isDigit(text[i])) {
      ++i;
      continue;
    }
    std::int64_t value = 0;
    for (; i < text.size() && isDigit(text[i]); ++i) {
      const int digit = text[i] - '0';
      // Tests before multiplying, since signed overflow is undefined: after 922337203685477580 a 7
      // gives exactly the maximum, an 8 is capped.
      value = value > (kLargest - digit) / 10 ? kLargest : value * 10 + digit;
    }
    numbers[found++] = value;
  }
  return numbers;
}

}  // namespace

bool Newer(std::string_view candidate, std::string_view current) {
  // Arrays compare element by element: "1.10" becomes {1,10,0,0} and beats "1.9.9".
  return versionNumbers(candidate) > versionNumbers(current);
}

std::optional<ProgramRelease> CheckVersions(App& app, const InstalledAddonReader& installedAddon) {
  PublishedVersions published;
  const JsonStatus got = getJSON(app.service(), endpoints::kVersions, "", published);
  if (got.status != 200 || !got.error.ok()) return std::nullopt;

  ProgramRelease release;
  if (Newer(published.Companion, programVersion())) release = {published.Companion, published.Hash};
  App::Versions newer{.program = release.Version};
  const std::string game = app.WoW();
  // A missing addon reads as an empty version, all zeros, so any published nonzero number is
  // newer.
  if (!game.empty() && Newer(published.Addon, installedAddon(game))) newer.addon = published.Addon;
  app.SetUpdates(std::move(newer));
  return release;
}

}  // namespace vrn
