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

std::int64_t modifiedNsOf(const struct stat& info) {
  return static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec;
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

struct ReadableFile::Impl {
  fs::path path;
  UniqueFd fd;
  struct stat info {};
};

ReadableFile::ReadableFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;
ReadableFile::~ReadableFile() = default;

Result<ReadableFile> ReadableFile::open(const fs::path& path, ReadOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // Without blocking: a FIFO would wait for a writer in open() itself. No
  // terminal becomes the process's own by being opened.
  const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (options.refuseLink ? O_NOFOLLOW : 0);
  impl->fd.reset(::open(path.c_str(), flags));
  if (!impl->fd.valid()) {
    if (errno == ELOOP && options.refuseLink) return Error("is a link: " + pathToUtf8(path));
    return systemError("cannot open", path);
  }
  if (::fstat(impl->fd.get(), &impl->info) != 0) return systemError("cannot read", path);
  if (S_ISDIR(impl->info.st_mode)) return Error("is a folder: " + pathToUtf8(path));
  if (!S_ISREG(impl->info.st_mode)) return Error("not a regular file: " + pathToUtf8(path));
  if (options.singleName && impl->info.st_nlink != 1) {
    return Error("has other names (a hard link): " + pathToUtf8(path));
  }
  // A regular file never blocks; reads behave as usual from here.
  const int status = ::fcntl(impl->fd.get(), F_GETFL);
  if (status < 0 || ::fcntl(impl->fd.get(), F_SETFL, status & ~O_NONBLOCK) != 0) {
    return systemError("cannot read", path);
  }
  return ReadableFile(std::move(impl));
}

std::uintmax_t ReadableFile::size() const { return static_cast<std::uintmax_t>(impl_->info.st_size); }

std::int64_t ReadableFile::modifiedNs() const { return modifiedNsOf(impl_->info); }

Result<std::size_t> ReadableFile::read(char* buffer, std::size_t size) {
  for (;;) {
    const ssize_t got = ::read(impl_->fd.get(), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return systemError("cannot read", impl_->path);
  }
}

Result<CopiedFile> copyToTemporary(const fs::path& source, const fs::path& target, FileMode mode) {
  const UniqueFd from(::open(source.c_str(), O_RDONLY | O_CLOEXEC));
  if (!from.valid()) return systemError("cannot open", source);
  struct stat info {};
  if (::fstat(from.get(), &info) != 0) return systemError("cannot read", source);
  if (!S_ISREG(info.st_mode)) return Error("not a file: " + pathToUtf8(source));
  const fs::path temp = temporaryBeside(target);
  UniqueFd to(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode));
  if (!to.valid()) return systemError("cannot create", temp);
  const auto failed = [&](const Error& error) -> Result<CopiedFile> {
    to.reset();
    ::unlink(temp.c_str());
    return error;
  };
  if (::fchmod(to.get(), mode) != 0) return failed(systemError("cannot create", temp));
  std::uintmax_t copied = 0;
  // The kernel copies until the end of the file, as it stands then; where it
  // cannot copy between these two files (an old kernel, two file systems it
  // does not join), the bytes go through a buffer.
  bool kernelCopy = true;
  for (;;) {
    ssize_t n = 0;
    if (kernelCopy) {
      n = ::copy_file_range(from.get(), nullptr, to.get(), nullptr, 1 << 30, 0);
      if (n < 0 && (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP) && copied == 0) {
        kernelCopy = false;
        continue;
      }
    } else {
      char buffer[64 * 1024];
      n = ::read(from.get(), buffer, sizeof buffer);
      if (n > 0) {
        if (Status written = writeAll(to.get(), std::string_view(buffer, static_cast<std::size_t>(n))); !written.ok()) {
          return failed(Error("cannot write " + pathToUtf8(temp) + ": " + written.error().message()));
        }
      }
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return failed(systemError("cannot copy", source));
    if (n == 0) break;
    copied += static_cast<std::uintmax_t>(n);
  }
  if (::fsync(to.get()) != 0 || !to.close()) return failed(systemError("cannot write", temp));
  return CopiedFile{temp, copied};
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
  return FileInfo{
      .isFolder = S_ISDIR(st.st_mode), .size = static_cast<std::uintmax_t>(st.st_size), .modifiedNs = modifiedNsOf(st)};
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
