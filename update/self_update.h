#pragma once
// Replacing the program's own executable with a newer one. The swap leaves
// "<exe>.old" (the previous program) and, after a failure, "<exe>.new" beside
// it; the next start removes both.

#include <filesystem>

#include "base/result.h"
#include "core/app.h"
#include "update/version_check.h"

namespace vrn {

// Whether this build replaces its own executable. The service publishes only
// the Windows program; the Linux program is installed and updated through its
// package, and swapping the Windows file over it would break it.
bool programUpdatesItself();

// Downloads the newer program, proves it against the digest its release
// names and swaps it into the executable's place, keeping the previous file
// as "<exe>.old". Starts nothing. Refuses at once where the program does not
// update itself.
Status SelfUpdate(const App& app, const ProgramRelease& release, const std::filesystem::path& executable);

// SelfUpdate without the platform's refusal: the download, the proof and the
// swap, on any platform.
Status ReplaceExecutable(const App& app, const ProgramRelease& release, const std::filesystem::path& executable);

// Removes the ".old" and ".new" files beside the executable, ignoring errors:
// a file that cannot be removed yet is tried again at the next start.
void CleanUpdate(const std::filesystem::path& executable);

}  // namespace vrn
