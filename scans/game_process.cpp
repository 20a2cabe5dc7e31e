#include "scans/game_process.h"

#include <system_error>

#include "base/paths.h"
#include "base/running_programs.h"
#include "base/text.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// The path with its links resolved as far as it exists, so a game folder
// reached through a link still matches; the path as written otherwise.
fs::path resolved(const fs::path& path) {
  std::error_code ec;
  fs::path real = fs::weakly_canonical(path, ec);
  return (ec ? path : real).lexically_normal();
}

// Whether `inner` lies below `folder`, element by element. Letter case is
// not compared: Windows ignores it, and under Wine a folder can be named in
// either case.
bool liesBelow(const fs::path& inner, const fs::path& folder) {
  auto it = inner.begin();
  for (const fs::path& element : folder) {
    if (element.empty()) continue;  // a trailing separator
    if (it == inner.end() || !equalsIgnoreCase(pathToUtf8(*it), pathToUtf8(element))) return false;
    ++it;
  }
  return it != inner.end();
}

}  // namespace

bool isGameProgram(const fs::path& program, const fs::path& gameFolder) {
  const std::string name = pathToUtf8(program.filename());
  if (name.size() < 7 || !equalsIgnoreCase(std::string_view(name).substr(0, 3), "wow") ||
      !equalsIgnoreCase(std::string_view(name).substr(name.size() - 4), ".exe")) {
    return false;
  }
  if (gameFolder.empty()) return false;
  return liesBelow(program.lexically_normal(), gameFolder.lexically_normal()) ||
         liesBelow(resolved(program), resolved(gameFolder));
}

bool gameRunsFrom(const std::string& gameFolder, const std::vector<fs::path>& runningPrograms) {
  const fs::path folder = pathFromUtf8(gameFolder);
  for (const fs::path& program : runningPrograms) {
    if (isGameProgram(program, folder)) return true;
  }
  return false;
}

bool gameRuns(const std::string& gameFolder) { return gameRunsFrom(gameFolder, runningProgramPaths()); }

}  // namespace vrn
