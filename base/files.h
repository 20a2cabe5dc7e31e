#pragma once
// File access the program relies on. Files the program owns (the settings
// file, the addon data files, the downloaded executable) are written to a
// temporary file in the same folder and renamed over the target, so a crash or
// a full disk never leaves a half-written file behind.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vrn {

// Permission bits, honoured where the platform has them.
using FileMode = unsigned;
inline constexpr FileMode kPrivateFolder = 0700;
inline constexpr FileMode kPrivateFile = 0600;
inline constexpr FileMode kSharedFolder = 0755;
inline constexpr FileMode kSharedFile = 0644;
inline constexpr FileMode kProgramFile = 0755;

struct ReadOptions {
  // A link at the path itself is refused, not followed.
  bool refuseLink = false;
  // A file that has further names (a hard link) is refused: its bytes are
  // also a file somewhere else.
  bool singleName = false;
};

// A regular file open for reading. What is checked is the open file itself,
// so the check and the read concern the same file whatever happens to the
// path meanwhile. Anything but a regular file (a folder, a FIFO, a device, a
// socket) is refused without waiting on it: opening a FIFO would otherwise
// wait for a writer for good, and a device may never end.
class ReadableFile {
 public:
  static Result<ReadableFile> open(const std::filesystem::path& path, ReadOptions options = {});
  ReadableFile(ReadableFile&&) noexcept;
  ReadableFile& operator=(ReadableFile&&) noexcept;
  ~ReadableFile();

  // The file's size and last modification (nanoseconds since 1970 UTC) as it
  // was opened.
  std::uintmax_t size() const;
  std::int64_t modifiedNs() const;
  // Fills up to `size` bytes from where the last read ended; 0 at the end.
  Result<std::size_t> read(char* buffer, std::size_t size);

 private:
  struct Impl;
  explicit ReadableFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Reads a regular file a block at a time, handing each block to `take` until
// the file ends, `limit` bytes were read, or `take` returns false. `opened`,
// when given, learns the file's size as it is opened, before the first block.
Status readFileInPieces(const std::filesystem::path& path, const std::function<bool(std::string_view)>& take,
                        std::uintmax_t limit = std::uintmax_t(-1),
                        const std::function<void(std::uintmax_t size)>& opened = {});

// Reads a whole regular file, up to `limit` bytes (bytes past it are never
// read).
Result<std::string> readWholeFile(const std::filesystem::path& path, std::uintmax_t limit = std::uintmax_t(-1));
// The same from a file already open, from where it stands to its end.
Result<std::string> readWholeFile(ReadableFile& file, std::uintmax_t limit = std::uintmax_t(-1));

struct AtomicWriteOptions {
  FileMode mode = kSharedFile;
  // Called after the temporary file is complete and before it replaces the
  // target; tests use it to stand for a crash at that moment.
  std::function<void()> beforeReplace;
};

// Writes the bytes to a temporary file beside the target, flushes it to disk
// and renames it over the target. On any failure the target is untouched and
// the temporary file is removed.
Status writeFileAtomic(const std::filesystem::path& target, std::string_view bytes,
                       const AtomicWriteOptions& options = {});

// writeFileAtomic names its temporary file TARGET.PID-N.tmp. A process
// killed in the middle of a write leaves that file behind, and no later
// process reuses the name, so the program clears them at start in the
// folders it writes: this removes the files in `folder` that carry the
// temporary pattern and whose process no longer runs (given `onlyOf`, only
// those of the file of that name). Every other file, and the files of a
// running process, stay. Returns how many it removed.
int removeStaleTemporaryFiles(const std::filesystem::path& folder, std::string_view onlyOf = {});

// Whether a file name is a temporary name of writeFileAtomic; gives the
// process id in it.
std::optional<unsigned long> temporaryFileProcess(std::string_view name);

// Whether a process with this id runs now (on Windows, one whose state cannot
// be read counts as running).
bool processRuns(unsigned long pid);

// Sets a file's last modification time.
Status setModificationTime(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

// Creates the folder and any missing parents, new folders with the mode.
Status createFolders(const std::filesystem::path& folder, FileMode mode);

struct FileInfo {
  bool isFolder = false;
  std::uintmax_t size = 0;
  // Last modification, in nanoseconds since 1 January 1970 UTC, at the
  // file system's own precision.
  std::int64_t modifiedNs = 0;

  bool operator==(const FileInfo&) const = default;
};

Result<FileInfo> fileInfo(const std::filesystem::path& path);

// The information of the named regular files in one folder, in the order of
// `names`: absent for a name that is missing, a folder, or stored with another
// spelling. `folder` is the system's own text ending in a separator, and its
// last element must be stored exactly so too. The 5-second scan watch runs on
// it, so the path is never parsed and the watch at rest makes only plain
// look-ups: on Linux one a name settles it; Windows keeps its verdicts on
// the spelling while the files and the two folders above them stay unchanged.
std::vector<std::optional<FileInfo>> exactFilesIn(const std::filesystem::path::string_type& folder,
                                                  std::span<const std::filesystem::path::string_type> names);

struct FolderEntry {
  std::filesystem::path name;  // the entry's own name, without the folder
  bool isFolder = false;       // a folder, or a link to one
};

// The entries of a folder, with their kind taken from the listing itself
// rather than from a look-up per entry; empty when the folder cannot be read.
std::vector<FolderEntry> listFolder(const std::filesystem::path& folder);

// listFolder for a folder listed again and again while it mostly stays as it
// was: Windows keeps the last listing while the folder's write time stays.
std::vector<FolderEntry> listWatchedFolder(const std::filesystem::path& folder);

// Whether the path itself is a folder, or a regular file: a symbolic link to
// one is neither.
bool isRealFolder(const std::filesystem::path& path);
bool isRealFile(const std::filesystem::path& path);

// Moves a file into place, replacing an existing target.
Status replaceFile(const std::filesystem::path& from, const std::filesystem::path& to);

// A copy of a file in a temporary file beside its target, flushed to disk.
struct CopiedFile {
  std::filesystem::path temporary;
  std::uintmax_t size = 0;
};

// Copies a regular file with the system's own copy, never through the
// program's memory: copy_file_range on Linux (which shares the blocks on
// Btrfs and XFS), CopyFileExW on Windows. The copy takes the temporary name
// writeFileAtomic uses beside `target`; the caller moves it into place with
// replaceFile, or removes it.
Result<CopiedFile> copyToTemporary(const std::filesystem::path& source, const std::filesystem::path& target,
                                   FileMode mode = kSharedFile);

// A file written piece by piece into a temporary file beside its target; the
// target is replaced only by commitAll(), and a pending file dropped before
// that is removed, so the target never holds a partial file.
class PendingFile {
 public:
  // Creates the temporary file with the mode.
  static Result<PendingFile> create(const std::filesystem::path& target, FileMode mode = kSharedFile);
  PendingFile(PendingFile&&) noexcept;
  PendingFile& operator=(PendingFile&&) noexcept;
  ~PendingFile();

  Status write(std::string_view bytes);
  // Closes the temporary file, which stays until commitAll() or
  // destruction; keeps no handle open meanwhile.
  Status close();
  // Moves every file over its target: all are closed and flushed to disk
  // first, then renamed, then their folders flushed, so that after a power
  // loss each target holds its old bytes or its new ones, never an empty
  // file. Flushing them all before the first rename lets the disk take them
  // together rather than one round trip per file. Stops at the first
  // failure; files not yet renamed are removed when dropped.
  static Status commitAll(std::span<PendingFile> files);

 private:
  struct Impl;
  explicit PendingFile(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace vrn
