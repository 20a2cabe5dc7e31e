#include "scans/backups_folder.h"

#include <algorithm>
#include <array>
#include <fstream>
#include <system_error>
#include <vector>

#include "base/files.h"
#include "base/paths.h"
#include "base/text.h"
#include "core/app.h"
#include "scans/backups.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// The path made absolute and free of "." and "..", as far as it exists.
fs::path settled(const fs::path& path) {
  std::error_code ec;
  fs::path out = fs::weakly_canonical(fs::absolute(path, ec), ec);
  return ec ? path.lexically_normal() : out;
}

bool liesWithin(const fs::path& inner, const fs::path& outer) {
  const fs::path a = settled(inner);
  const fs::path b = settled(outer);
  const auto [end, ignored] = std::mismatch(b.begin(), b.end(), a.begin(), a.end());
  return end == b.end();
}

// Whether new files can be made in the folder: one is written and removed.
Status checkWritable(const fs::path& folder) {
  if (Status made = createFolders(folder, kSharedFolder); !made.ok()) return made;
  const fs::path probe = folder / ".vrn-write-check";
  if (Status written = writeFileAtomic(probe, "", {.mode = kSharedFile}); !written.ok()) return written;
  std::error_code ec;
  fs::remove(probe, ec);
  return {};
}

bool sameBytes(const fs::path& a, const fs::path& b) {
  std::ifstream first(a, std::ios::binary);
  std::ifstream second(b, std::ios::binary);
  if (!first || !second) return false;
  constexpr std::size_t kPiece = std::size_t{64} * 1024;
  std::array<char, kPiece> left{};
  std::array<char, kPiece> right{};
  while (first && second) {
    first.read(left.data(), left.size());
    second.read(right.data(), right.size());
    if (first.gcount() != second.gcount() || !std::equal(left.begin(), left.begin() + first.gcount(), right.begin())) {
      return false;
    }
  }
  return first.eof() && second.eof();
}

// Copies the file beside its new place and renames it there once whole.
Status copyWhole(const fs::path& from, const fs::path& to) {
  Result<PendingFile> created = PendingFile::create(to, kSharedFile);
  if (!created.ok()) return created.error();
  PendingFile pending = std::move(created).value();
  Status writing;
  Status read = readFileInPieces(from, [&](std::string_view piece) {
    writing = pending.write(piece);
    return writing.ok();
  });
  if (!read.ok()) return read;
  if (!writing.ok()) return writing;
  return PendingFile::commitAll(std::span(&pending, 1));
}

// Whether two paths name the same file or folder, through links, junctions,
// another spelling or another drive letter.
bool sameFile(const fs::path& a, const fs::path& b) {
  std::error_code ec;
  return fs::equivalent(a, b, ec);
}

enum class Placed { copied, alreadyThere, taken, leftBehind };

// One copy in its new place, copied and checked, with its time. A copy of
// that name with other bytes in the new folder is never overwritten; one
// with the same bytes is as good as copied, and one that is the original
// itself, reached another way, stays as it is.
Result<Placed> placeCopy(const fs::path& from, const fs::path& to, std::vector<fs::path>& made) {
  std::error_code ec;
  if (fs::exists(fs::symlink_status(to, ec))) {
    if (sameFile(from, to)) return Placed::alreadyThere;
    return sameBytes(from, to) ? Placed::taken : Placed::leftBehind;
  }
  const Result<FileInfo> info = fileInfo(from);
  if (!info.ok()) return info.error();
  if (Status copied = copyWhole(from, to); !copied.ok()) return copied.error();
  made.push_back(to);
  if (!sameBytes(from, to)) return Error("a copied backup differs from its original");
  const auto modified =
      std::chrono::system_clock::time_point{std::chrono::duration_cast<std::chrono::system_clock::duration>(
          std::chrono::nanoseconds(info.value().modifiedNs))};
  (void)setModificationTime(to, modified);  // the name holds the time anyway
  return Placed::copied;
}

}  // namespace

// Why a folder cannot take the backups, when it cannot.
Status checkChosen(const App& app, const fs::path& chosen, const fs::path& old) {
  if (sameFile(chosen, old) || settled(chosen) == settled(old)) return Error("that is the backups folder already");
  if (liesWithin(chosen, old)) return Error("the folder lies inside the backups folder");
  // The account folders would stand beside the settings file.
  if (liesWithin(app.Path.parent_path(), chosen)) return Error("the folder holds the program's settings");
  return checkWritable(chosen);
}

Result<BackupsMoved> MoveBackups(App& app, const fs::path& chosen) {
  const fs::path old = app.BackupFolder();
  if (Status usable = checkChosen(app, chosen, old); !usable.ok()) return usable.error();

  // Every copy is in its new place before the folder changes and the first
  // original goes, so a move that fails anywhere leaves the backups as they
  // were: what it made is removed again. Only the program's own copies move;
  // whatever else the folder holds is the player's and stays.
  BackupsMoved moved;
  std::vector<fs::path> made;
  std::vector<fs::path> originals;
  std::error_code ec;
  const auto undo = [&](const Error& error) {
    for (const fs::path& copy : made) fs::remove(copy, ec);
    return Result<BackupsMoved>(error);
  };
  // Copies and account folders only, never what a link leads to.
  for (const FolderEntry& account : listFolder(old)) {
    const fs::path from = old / account.name;
    if (!isRealFolder(from)) continue;
    const fs::path to = chosen / account.name;
    bool folderMade = false;
    for (const FolderEntry& entry : listFolder(from)) {
      if (!isBackupCopyName(pathToUtf8(entry.name)) || !isRealFile(from / entry.name)) continue;
      if (!folderMade) {
        if (Status folder = createFolders(to, kSharedFolder); !folder.ok()) return undo(folder.error());
        folderMade = true;
      }
      const Result<Placed> placed = placeCopy(from / entry.name, to / entry.name, made);
      if (!placed.ok()) return undo(placed.error());
      switch (placed.value()) {
        case Placed::copied:
        case Placed::taken:
          originals.push_back(from / entry.name);
          [[fallthrough]];
        case Placed::alreadyThere:
          ++moved.moved;
          break;
        case Placed::leftBehind:
          ++moved.leftBehind;
          break;
      }
    }
  }
  if (Status saved = app.SetBackupFolder(chosen); !saved.ok()) {
    return undo(Error("the choice could not be saved: " + saved.error().message()));
  }
  for (const fs::path& original : originals) fs::remove(original, ec);
  // Folders that still hold something stay.
  for (const FolderEntry& account : listFolder(old)) {
    if (isRealFolder(old / account.name)) fs::remove(old / account.name, ec);
  }
  fs::remove(old, ec);
  return moved;
}

std::string movedLine(const fs::path& folder, const fs::path& old, const BackupsMoved& moved) {
  std::string line = "Backups folder is now " + pathToUtf8(folder);
  if (moved.leftBehind > 0) {
    line += format(" - %d %s stayed in %s: the new folder holds other copies of %s", moved.leftBehind,
                   moved.leftBehind == 1 ? "copy" : "copies", pathToUtf8(old),
                   moved.leftBehind == 1 ? "that name" : "their names");
  }
  return line;
}

}  // namespace vrn
