#include "addon/addon_install.h"

#include <array>
#include <vector>

#include "addon/addon_data.h"
#include "addon/zip_reader.h"
#include "base/files.h"
#include "base/paths.h"
#include "core/app.h"
#include "core/game_paths.h"
#include "net/request.h"
#include "service/endpoints.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kVersionLine = "## Version:";
constexpr std::string_view kTopFolder = "Varnhold/";
// Files the program writes itself; the archive's copies only stand in until
// the program has written its own.
constexpr std::array<std::string_view, 3> kProgramWritten = {"Shared.lua", "Plan.lua", "Companion.lua"};

// White space as a regular expression's \s knows it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isAsciiLetterOrDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The file name of an entry that belongs in the addon folder: directly under
// "Varnhold/", a letter or digit first and then letters, digits, dots,
// underscores and hyphens only (so no sub-folder, hidden file or path
// trickery), not a folder, declared at most 8 MiB. Empty text otherwise.
std::string_view addonFileName(const ZipEntry& entry) {
  if (entry.isDirectory || entry.size > kArchiveEntryLimit) return {};
  std::string_view name = entry.name;
  if (!name.starts_with(kTopFolder)) return {};
  name.remove_prefix(kTopFolder.size());
  if (name.empty() || !isAsciiLetterOrDigit(name.front())) return {};
  for (const char c : name) {
    if (!isAsciiLetterOrDigit(c) && c != '.' && c != '_' && c != '-') return {};
  }
  return name;
}

bool isProgramWritten(std::string_view name) {
  for (const std::string_view written : kProgramWritten) {
    if (name == written) return true;
  }
  return false;
}

}  // namespace

std::string addonVersionOf(std::string_view toc) {
  // A scan by hand: a regular expression library recurses once per
  // character here, and a long run of text in the file would overflow the
  // stack.
  for (std::size_t at = toc.find(kVersionLine); at != std::string_view::npos; at = toc.find(kVersionLine, at + 1)) {
    if (at > 0 && toc[at - 1] != '\n' && toc[at - 1] != '\r') continue;
    std::size_t begin = at + kVersionLine.size();
    while (begin < toc.size() && isSpace(toc[begin])) ++begin;
    std::size_t end = begin;
    while (end < toc.size() && !isSpace(toc[end])) ++end;
    if (end > begin) return std::string(toc.substr(begin, end - begin));
  }
  return {};
}

std::string InstalledAddon(const std::string& gameFolder) {
  if (gameFolder.empty()) return {};
  const auto toc = readWholeFile(addonFolderOf(gameFolder) / "Varnhold.toc", 1u << 20);
  if (!toc.ok()) return {};
  return addonVersionOf(toc.value());
}

Result<int> unpackAddon(std::string_view archive, const fs::path& addonFolder) {
  const auto reader = ZipReader::open(archive);
  if (!reader.ok()) return Error("the download is not an addon archive");
  // Each file waits, complete and verified, in a temporary file beside its
  // target; the targets are replaced only once every file is ready, so a
  // damaged archive leaves the installed addon as it was. Dropping the
  // pending files on the way out removes them.
  std::vector<PendingFile> ready;
  for (const ZipEntry& entry : reader.value().entries()) {
    const std::string_view name = addonFileName(entry);
    if (name.empty()) continue;
    const fs::path target = addonFolder / pathFromUtf8(name);
    std::error_code ec;
    if (isProgramWritten(name) && fs::exists(target, ec)) continue;

    auto created = PendingFile::create(target, kSharedFile);
    if (!created.ok()) return created.error();
    PendingFile file = std::move(created).value();
    const Status inflated = reader.value().extract(
        entry, kArchiveEntryLimit, [&file](std::string_view piece) { return file.write(piece); });
    if (!inflated.ok()) return inflated.error();
    if (Status closed = file.close(); !closed.ok()) return closed.error();
    ready.push_back(std::move(file));
  }
  for (PendingFile& file : ready) {
    if (Status moved = file.commit(); !moved.ok()) return moved.error();
  }
  return static_cast<int>(ready.size());
}

Result<std::string> InstallAddon(App& app) {
  const std::string game = app.WoW();
  if (!isGameFolder(game)) return Error("the World of Warcraft folder is not set");

  // A longer body is cut at the limit; a cut archive has lost its central
  // directory, which ZIP keeps at the end, and does not open.
  auto reply = request(app.service(), {.method = "GET", .path = endpoints::kAddonArchive,
                                       .limit = [](int status) { return status == 200 ? kAddonArchiveLimit : 0; }});
  if (!reply.ok()) return reply.error();
  if (reply.value().status != 200) return Error(format("the site answered HTTP %d", reply.value().status));
  if (reply.value().readError) return *reply.value().readError;
  const std::string archive = std::move(reply).value().body;

  const fs::path folder = addonFolderOf(game);
  if (Status made = createFolders(folder, kSharedFolder); !made.ok()) return made.error();
  const auto written = unpackAddon(archive, folder);
  if (!written.ok()) return written.error();
  if (written.value() == 0) return Error("the archive held no addon files");

  {
    std::lock_guard lock(app.mu);
    app.AddonUpdate.clear();
  }
  std::string version = InstalledAddon(game);
  app.state("Addon %s installed", version);
  return version;
}

}  // namespace vrn
