#pragma once
// The Varnhold addon itself: installing it from the service's archive, and
// its installed version, read from Varnhold.toc.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vrn {

class App;

// The version of the first line that begins with "## Version:": after any
// run of white space (line breaks included), the longest run of characters
// that are not white space. Empty text when no line has one.
std::string addonVersionOf(std::string_view toc);

// The first "## Version:" line's version in the addon's Varnhold.toc, or empty
// text (no game folder, no readable file, no such line). The menu and the
// panel ask after every job and request, so the file is read again only when
// its size or time changed since the last read; that look-up takes a lock of
// its own, briefly, and no other.
std::string InstalledAddon(const std::string& gameFolder);

// Unpacks the addon's files from the archive into the addon folder. Only
// entries named "Varnhold/" and a plain file name (a letter or digit, then
// letters, digits, dots, underscores and hyphens, not ending in a dot, not a
// Windows device name such as CON or nul.lua), not marked as folders and
// declared at most 8 MiB are taken, each under its file name; Shared.lua,
// Plan.lua and Companion.lua, in any spelling Windows takes for them, are
// taken only when absent from the folder, and then under that spelling.
// Names are compared as Windows compares them: an archive that names one
// file twice is refused, and so is one whose files declare together more
// than 8 MiB and 16 times the archive's size, or one of more than 1,000 files. The folder, with any missing
// parents, is made only when there is a file to write. Every file is inflated
// and verified in a temporary file beside its target first, and all replace
// their targets only once every one is verified: a damaged archive writes
// nothing and leaves no folder it made. Returns how many files were written
// (0 writes nothing). Errors: "the download is not an addon archive" (also
// for entries that share or overlap their bytes), "the archive lists NAME
// twice", "the archive's files are too large together", "the archive holds
// too many files", an entry's, a folder's or a file's error.
Result<int> unpackAddon(std::string_view archive, const std::filesystem::path& addonFolder);

// Downloads the addon archive and unpacks it into the game's addon folder
// (created when there is a file to write); on success clears the announced
// addon update, reports "Addon <version> installed" and returns the installed
// version (possibly empty). Errors: "the World of Warcraft folder is not set",
// the request's, "the site answered HTTP <status>", the read error,
// unpackAddon's and "the archive held no addon files". Runs on the background
// worker.
Result<std::string> InstallAddon(App& app);

}  // namespace vrn
