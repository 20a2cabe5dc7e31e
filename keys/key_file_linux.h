#pragma once
// The master key in a file, where no Secret Service answers:
// $XDG_DATA_HOME/VRN/master.key (by default ~/.local/share/VRN/master.key),
// folder 0700, file 0600, 32 bytes, created once and never overwritten.
// Anyone who can read the user's files can read it.

#include <filesystem>
#include <optional>

#include "base/result.h"
#include "keys/key_sealing_linux.h"

namespace vrn::key_protection {

Result<std::filesystem::path> keyFilePath();

// The key in the file, nothing when there is no file, or an error (a file of
// the wrong size or kind is damaged, and left for the user).
Result<std::optional<MasterKey>> readKeyFile(const std::filesystem::path& path);

// Makes the key file with a new key, or gives the key of a file that another
// process made meanwhile.
Result<MasterKey> createKeyFile(const std::filesystem::path& path);

}  // namespace vrn::key_protection
