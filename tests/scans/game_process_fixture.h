#pragma once
// The game check against real processes: one just started, or just ended,
// may still be on its way into or out of the process list.

#include <chrono>
#include <filesystem>
#include <thread>

#include "base/paths.h"
#include "scans/game_process.h"

namespace vrn::test {

// Whether the check for the folder gives `wanted` within `limit`.
inline bool gameRunsBecomes(bool wanted, const std::filesystem::path& game, std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (gameRuns(pathToUtf8(game)) == wanted) return true;
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

}  // namespace vrn::test
