#include "addon/addon_install.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <functional>
#include <optional>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

#include "addon/addon_data.h"
#include "addon/zip_reader.h"
#include "base/files.h"
#include "base/mutex.h"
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
// Names that open a device on Windows, whatever follows their first dot.
constexpr std::array<std::string_view, 22> kDevices = {"con",  "prn",  "aux",  "nul",  "com1", "com2", "com3", "com4",
                                                       "com5", "com6", "com7", "com8", "com9", "lpt1", "lpt2", "lpt3",
                                                       "lpt4", "lpt5", "lpt6", "lpt7", "lpt8", "lpt9"};
// The files of one archive may declare together one file at the per-entry
// cap beside 16 bytes for each byte of the archive. Lua text packs 3 to 6
// times, so a real addon stays far below, while an archive whose few bytes
// inflate to a great deal (a file of zeros packs over 1,000 times) cannot
// fill the player's drive.
constexpr std::uint64_t kUnpackedPerArchiveByte = 16;
// An addon has tens to a few hundred files. Files are never removed from the
// addon folder, so an archive of many small or empty entries (20 MiB holds
// some 190,000) would leave them there for good; one with more than this is
// refused whole.
constexpr std::size_t kMaxAddonFiles = 1000;

// White space as a regular expression's \s knows it.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

bool isAsciiLetterOrDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// A file name as Windows compares names: letters alike in either case, dots
// and spaces at the end dropped. The game reads its addons on Windows, or
// under Wine, which compares names the same way.
std::string windowsFolded(std::string_view name) {
  while (!name.empty() && (name.back() == '.' || name.back() == ' ')) name.remove_suffix(1);
  std::string folded(name);
  for (char& c : folded) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return folded;
}

bool isWindowsDevice(std::string_view name) {
  const std::string stem = windowsFolded(name.substr(0, name.find('.')));
  return std::find(kDevices.begin(), kDevices.end(), stem) != kDevices.end();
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
  // On Windows "Plan.lua." is Plan.lua, and "nul.lua" is the null device
  // (spaces never pass the rule above).
  if (name.back() == '.' || isWindowsDevice(name)) return {};
  return name;
}

// The program's own spelling of the file it writes that the folded name
// stands for; empty text for a name the program does not write.
std::string_view programWritten(std::string_view folded) {
  for (const std::string_view written : kProgramWritten) {
    if (windowsFolded(written) == folded) return written;
  }
  return {};
}

struct ToWrite {
  const ZipEntry* entry;
  std::string_view name;  // the file name in the addon folder
};

// The entries to write, in the archive's order. Refuses an archive that names
// one file twice, which only one of them could end up as, one whose files
// declare more together than its size allows, and one with more files than
// an addon has.
Result<std::vector<ToWrite>> chooseEntries(const ZipReader& reader, std::uint64_t archiveSize,
                                           const fs::path& addonFolder) {
  const std::uint64_t cap = kArchiveEntryLimit + kUnpackedPerArchiveByte * archiveSize;
  std::uint64_t total = 0;
  std::set<std::string> seen;
  std::vector<ToWrite> chosen;
  for (const ZipEntry& entry : reader.entries()) {
    std::string_view name = addonFileName(entry);
    if (name.empty()) continue;
    const std::string folded = windowsFolded(name);
    if (!seen.insert(folded).second) return Error("the archive lists " + entry.name + " twice");
    // A file the program writes keeps the program's content; a missing one
    // takes the program's spelling, so the program's next write replaces it
    // on every system.
    if (const std::string_view written = programWritten(folded); !written.empty()) {
      std::error_code ec;
      if (fs::exists(addonFolder / pathFromUtf8(written), ec)) continue;
      name = written;
    }
    total += entry.size;
    if (total > cap) return Error("the archive's files are too large together");
    if (chosen.size() == kMaxAddonFiles) return Error("the archive holds too many files");
    chosen.push_back({&entry, name});
  }
  return chosen;
}

// One file inflated and verified into a temporary file beside its target.
Result<PendingFile> stageOne(const ZipReader& reader, const ToWrite& item, const fs::path& addonFolder) {
  auto created = PendingFile::create(addonFolder / pathFromUtf8(item.name), kSharedFile);
  if (!created.ok()) return created.error();
  PendingFile file = std::move(created).value();
  const Status inflated =
      reader.extract(*item.entry, kArchiveEntryLimit, [&file](std::string_view piece) { return file.write(piece); });
  if (!inflated.ok()) return inflated.error();
  if (Status closed = file.close(); !closed.ok()) return closed.error();
  return file;
}

// Runs the work on this thread and on a second one beside it, and returns
// once both are done; on this thread alone when no thread can be made. An
// exception on the second thread comes out here, as one on this thread
// would, rather than ending the program.
void runOnTwoThreads(const std::function<void()>& work) {
  std::exception_ptr helperThrew;
  {
    std::jthread helper;
    try {
      helper = std::jthread([&] {
        try {
          work();
        } catch (...) {
          helperThrew = std::current_exception();
        }
      });
    } catch (const std::system_error&) {
    }
    work();
  }
  if (helperThrew) std::rethrow_exception(helperThrew);
}

// Each file inflated and verified into a temporary file beside its target.
// Inflating takes most of an installation's time and each file inflates on
// its own, so two threads take the files in turn, in the archive's order. A
// thread finishes every file it takes, so when one fails all before it are
// done, and the error reported is the first the archive's order meets, as
// with one thread; after a failure the threads stop taking files. Dropping
// the pending files removes them.
Result<std::vector<PendingFile>> stage(const ZipReader& reader, const std::vector<ToWrite>& chosen,
                                       const fs::path& addonFolder) {
  std::vector<std::optional<Result<PendingFile>>> staged(chosen.size());
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  runOnTwoThreads([&] {
    while (!failed) {
      const std::size_t at = next++;
      if (at >= chosen.size()) return;
      staged[at] = stageOne(reader, chosen[at], addonFolder);
      if (!staged[at]->ok()) failed = true;
    }
  });
  for (const auto& file : staged) {
    if (file && !file->ok()) return file->error();
  }
  // Without a failure every file was taken.
  std::vector<PendingFile> ready;
  ready.reserve(staged.size());
  for (auto& file : staged) ready.push_back(std::move(*file).value());
  return ready;
}

// The outermost of the folder and its parents that does not exist yet; empty
// when the folder exists.
fs::path firstMissing(const fs::path& folder) {
  fs::path missing;
  std::error_code ec;
  for (fs::path at = folder; !at.empty() && !fs::exists(at, ec); at = at.parent_path()) {
    missing = at;
    if (at == at.parent_path()) break;
  }
  return missing;
}

// Removes the folders from `folder` up to `top` again while they are empty.
void removeFolders(const fs::path& folder, const fs::path& top) {
  if (top.empty()) return;
  std::error_code ec;
  for (fs::path at = folder; !at.empty(); at = at.parent_path()) {
    if (!fs::remove(at, ec) || at == top) return;
  }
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
  const fs::path toc = addonFolderOf(gameFolder) / "Varnhold.toc";
  const Result<FileInfo> info = fileInfo(toc);
  if (!info.ok() || info.value().isFolder) return {};
  // The last file read, as it stood then, and its version.
  struct LastRead {
    Mutex mu;
    fs::path toc GUARDED_BY(mu);
    FileInfo info GUARDED_BY(mu);
    std::string version GUARDED_BY(mu);
  };
  static LastRead last;
  {
    MutexLock lock(last.mu);
    if (last.toc == toc && last.info == info.value()) return last.version;
  }
  const auto text = readWholeFile(toc, 1u << 20);
  if (!text.ok()) return {};
  std::string version = addonVersionOf(text.value());
  MutexLock lock(last.mu);
  last.toc = toc;
  last.info = info.value();
  last.version = version;
  return version;
}

Result<int> unpackAddon(std::string_view archive, const fs::path& addonFolder) {
  const auto reader = ZipReader::open(archive);
  if (!reader.ok()) return Error("the download is not an addon archive");
  const auto chosen = chooseEntries(reader.value(), archive.size(), addonFolder);
  if (!chosen.ok()) return chosen.error();
  if (chosen.value().empty()) return 0;

  // Folders are made only now that there are files to write, and those made
  // here go again when a file proves damaged. Every file waits, complete and
  // verified, beside its target; the targets are replaced only once all are
  // ready, so a damaged archive leaves the game's folder as it was.
  const fs::path made = firstMissing(addonFolder);
  if (Status created = createFolders(addonFolder, kSharedFolder); !created.ok()) return created.error();
  auto staged = stage(reader.value(), chosen.value(), addonFolder);
  if (!staged.ok()) {
    removeFolders(addonFolder, made);
    return staged.error();
  }
  std::vector<PendingFile> ready = std::move(staged).value();
  if (Status moved = PendingFile::commitAll(ready); !moved.ok()) return moved.error();
  return static_cast<int>(ready.size());
}

Result<std::string> InstallAddon(App& app) {
  const std::string game = app.WoW();
  if (!isGameFolder(game)) return Error("the World of Warcraft folder is not set");

  // A longer body is cut at the limit; a cut archive has lost its central
  // directory, which ZIP keeps at the end, and does not open.
  auto reply = request(app.service(), {.method = "GET", .path = endpoints::kAddonArchive, .limit = [](int status) {
                                         return status == 200 ? kAddonArchiveLimit : 0;
                                       }});
  if (!reply.ok()) return reply.error();
  if (reply.value().status != 200) return Error(format("the site answered HTTP %d", reply.value().status));
  if (reply.value().readError) return *reply.value().readError;
  const std::string archive = std::move(reply).value().body;

  const auto written = unpackAddon(archive, addonFolderOf(game));
  if (!written.ok()) return written.error();
  if (written.value() == 0) return Error("the archive held no addon files");

  app.AddonInstalled();
  std::string version = InstalledAddon(game);
  app.state("Addon %s installed", version);
  return version;
}

}  // namespace vrn
