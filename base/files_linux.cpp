#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "base/files.h"
#include "base/paths.h"
#include "base/unique_fd_linux.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

Error systemError(const char* what, const fs::path& path) {
  return Error(std::string(what) + " " + pathToUtf8(path) + ": " + std::strerror(errno));
}

// The temporary name is unique per process and write, so two instances (the
// old one and the new one during a hand-over) never share one.
fs::path temporaryBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() /
         (target.filename().string() + "." + std::to_string(::getpid()) + "-" + std::to_string(counter++) + ".tmp");
}

fs::path folderOf(const fs::path& target) {
  return target.parent_path().empty() ? fs::path(".") : target.parent_path();
}

// A new name lives in its folder: flushing the folder makes it survive a
// power loss, which would otherwise bring back the old file (or none).
void flushFolder(const fs::path& folder) {
  if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
}

}  // namespace

Status writeFileAtomic(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  const fs::path temp = temporaryBeside(target);
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, options.mode));
  if (!fd.valid()) return systemError("cannot create", temp);
  // The mode given to open() is narrowed by the umask; the file gets exactly
  // the mode asked for.
  Status written =
      ::fchmod(fd.get(), options.mode) == 0 ? writeAll(fd.get(), bytes) : Status(Error(std::strerror(errno)));
  if (written.ok() && ::fsync(fd.get()) != 0) written = Error(std::strerror(errno));
  if (!fd.close() && written.ok()) written = Error(std::strerror(errno));
  if (!written.ok()) {
    ::unlink(temp.c_str());
    return Error("cannot write " + pathToUtf8(target) + ": " + written.error().message());
  }
  if (options.beforeReplace) options.beforeReplace();
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const Error error = systemError("cannot replace", target);
    ::unlink(temp.c_str());
    return error;
  }
  flushFolder(folderOf(target));
  return {};
}

// One lookup of the path (the open) and the size from the open file: every
// further call by path would walk the folders again.
Status readFileInPieces(const fs::path& path, const std::function<bool(std::string_view)>& take, std::uintmax_t limit,
                        const std::function<void(std::uintmax_t)>& opened) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file.valid()) return systemError("cannot open", path);
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return systemError("cannot read", path);
  if (S_ISDIR(info.st_mode)) return Error("is a folder: " + pathToUtf8(path));
  if (opened) opened(static_cast<std::uintmax_t>(info.st_size));
  char buffer[64 * 1024];
  for (std::uintmax_t read = 0; read < limit;) {
    const auto want = static_cast<std::size_t>(std::min<std::uintmax_t>(sizeof buffer, limit - read));
    const ssize_t got = ::read(file.get(), buffer, want);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return systemError("cannot read", path);
    if (got == 0) break;
    read += static_cast<std::uintmax_t>(got);
    if (!take(std::string_view(buffer, static_cast<std::size_t>(got)))) return {};
    // A regular file reads short only at its end.
    if (static_cast<std::size_t>(got) < want && S_ISREG(info.st_mode)) break;
  }
  return {};
}

bool processRuns(unsigned long pid) {
  // Beyond the range of process ids, kill() would address process groups.
  if (pid == 0 || pid > 0x3FFFFFFF) return false;
  // EPERM: it runs, under another user.
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

Status createFolders(const fs::path& folder, FileMode mode) {
  fs::path current;
  for (const fs::path& part : folder) {
    current /= part;
    if (current.empty() || current == current.root_path()) continue;
    if (::mkdir(current.c_str(), mode) != 0 && errno != EEXIST) return systemError("cannot create", current);
  }
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return Error("not a folder: " + pathToUtf8(folder));
  return {};
}

namespace {

Result<FileInfo> statOf(const char* path) {
  struct stat st {};
  if (::stat(path, &st) != 0) return systemError("cannot read the information of", path);
  return FileInfo{.isFolder = S_ISDIR(st.st_mode),
                  .size = static_cast<std::uintmax_t>(st.st_size),
                  .modifiedNs = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1'000'000'000 + st.st_mtim.tv_nsec};
}

}  // namespace

Result<FileInfo> fileInfo(const fs::path& path) { return statOf(path.c_str()); }

// Linux file names are compared byte for byte by the look-up itself, the
// folder's as well as the file's.
std::vector<std::optional<FileInfo>> exactFilesIn(const fs::path::string_type& folder,
                                                  std::span<const fs::path::string_type> names) {
  std::vector<std::optional<FileInfo>> found;
  found.reserve(names.size());
  fs::path::string_type path = folder;
  for (const fs::path::string_type& name : names) {
    path.resize(folder.size());
    path += name;
    auto info = statOf(path.c_str());
    if (info.ok() && !info.value().isFolder) {
      found.emplace_back(info.value());
    } else {
      found.emplace_back();
    }
  }
  return found;
}

std::vector<FolderEntry> listFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return entries;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    bool isFolder = entry->d_type == DT_DIR;
    // Links and file systems that leave the kind open need a look-up.
    if (entry->d_type == DT_LNK || entry->d_type == DT_UNKNOWN) {
      struct stat info {};
      isFolder = ::fstatat(::dirfd(dir), entry->d_name, &info, 0) == 0 && S_ISDIR(info.st_mode);
    }
    entries.push_back({fs::path(name), isFolder});
  }
  ::closedir(dir);
  return entries;
}

// A listing costs no more than a look-up of the folder's time here.
std::vector<FolderEntry> listWatchedFolder(const fs::path& folder) { return listFolder(folder); }

Status replaceFile(const fs::path& from, const fs::path& to) {
  if (::rename(from.c_str(), to.c_str()) != 0) return systemError("cannot rename", from);
  return {};
}

struct PendingFile::Impl {
  fs::path target;
  fs::path temp;
  UniqueFd fd;
  bool committed = false;

  ~Impl() {
    fd.reset();
    if (!committed) ::unlink(temp.c_str());
  }
};

PendingFile::PendingFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&&) noexcept = default;
PendingFile::~PendingFile() = default;

Result<PendingFile> PendingFile::create(const fs::path& target, FileMode mode) {
  auto impl = std::make_unique<Impl>();
  impl->target = target;
  impl->temp = temporaryBeside(target);
  impl->fd.reset(::open(impl->temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!impl->fd.valid()) {
    impl->committed = true;  // nothing was created, so nothing to remove
    return systemError("cannot create", impl->temp);
  }
  if (::fchmod(impl->fd.get(), mode) != 0) return systemError("cannot create", impl->temp);
  return PendingFile(std::move(impl));
}

Status PendingFile::write(std::string_view bytes) {
  if (!impl_->fd.valid()) return Error("cannot write " + pathToUtf8(impl_->target) + ": closed");
  if (Status written = writeAll(impl_->fd.get(), bytes); !written.ok()) {
    return Error("cannot write " + pathToUtf8(impl_->target) + ": " + written.error().message());
  }
  return {};
}

Status PendingFile::close() {
  if (!impl_->fd.valid()) return {};
  // Writing back to the disk starts now, while the next file is being made;
  // commitAll() then mostly finds it done.
  ::sync_file_range(impl_->fd.get(), 0, 0, SYNC_FILE_RANGE_WRITE);
  if (!impl_->fd.close()) return systemError("cannot write", impl_->target);
  return {};
}

Status PendingFile::commitAll(std::span<PendingFile> files) {
  for (PendingFile& file : files) {
    if (Status closed = file.close(); !closed.ok()) return closed;
  }
  std::set<fs::path> folders;
  for (const PendingFile& file : files) folders.insert(folderOf(file.impl_->target));
  // One flush of the whole file system, as `sync -f` does: a flush of each
  // file alone costs a journal commit apiece (some 4 ms on an ext4 disk, so
  // most of a second for an addon of 200 files).
  for (const fs::path& folder : folders) {
    const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (!dir.valid() || ::syncfs(dir.get()) != 0) return systemError("cannot flush", folder);
  }
  for (PendingFile& file : files) {
    Impl& f = *file.impl_;
    if (::rename(f.temp.c_str(), f.target.c_str()) != 0) return systemError("cannot replace", f.target);
    f.committed = true;
  }
  for (const fs::path& folder : folders) flushFolder(folder);
  return {};
}

}  // namespace vrn
