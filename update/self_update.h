#pragma once
// Floor update/ (a subsystem): includes service/ and below, never another subsystem.
//
// Replacing the program's own executable with a newer one. The swap leaves
// "<exe>.old" (the previous program) and, after a failure, "<exe>.new" beside
// it; the next start removes both.

#include <filesystem>

namespace vrn {

// Removes the ".old" and ".new" files beside the executable, ignoring errors:
// a file that cannot be removed yet is tried again at the next start.
void CleanUpdate(const std::filesystem::path& executable);

}  // namespace vrn
