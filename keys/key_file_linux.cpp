#include "keys/key_file_linux.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>
#include <system_error>
#include <utility>

#include "base/random.h"
#include "base/unique_fd_linux.h"
#include "base/xdg_linux.h"

namespace vrn::key_protection {

namespace fs = std::filesystem;

namespace {

Result<std::string> readAll(int fd, std::size_t size) {
  std::string bytes(size, '\0');
  std::size_t got = 0;
  while (got < size) {
    const ssize_t n = ::read(fd, bytes.data() + got, size - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Error("the key file cannot be read");
    got += static_cast<std::size_t>(n);
  }
  return bytes;
}

}  // namespace

Result<fs::path> keyFilePath() {
  const std::optional<fs::path> dataHome = xdg::dataHome();
  if (!dataHome) return Error("no home folder for the key file");
  return *dataHome / "VRN" / "master.key";
}

Result<std::optional<MasterKey>> readKeyFile(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) {
    if (errno == ENOENT) return std::optional<MasterKey>();
    return Error("the key file cannot be read");
  }
  struct stat info {};
  if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_size != static_cast<off_t>(kMasterKeySize)) {
    return Error("the key file is damaged");
  }
  Result<std::string> bytes = readAll(fd.get(), kMasterKeySize);
  if (!bytes.ok()) return bytes.error();
  return std::optional<MasterKey>(std::move(bytes).value());
}

// Makes the key file in one step: a complete temporary file is linked to the
// final name, which fails rather than replace a key file that another
// process made meanwhile (that one is then used). Replacing an existing key
// would make every blob sealed with it unreadable.
Result<MasterKey> createKeyFile(const fs::path& path) {
  const fs::path folder = path.parent_path();
  std::error_code ec;
  fs::create_directories(folder.parent_path(), ec);
  if (::mkdir(folder.c_str(), 0700) == 0) {
    ::chmod(folder.c_str(), 0700);  // in case the umask took bits the folder needs
  } else if (errno != EEXIST) {
    return Error("the key folder cannot be made");
  }

  Result<std::string> key = randomBytes(kMasterKeySize);
  if (!key.ok()) return key.error();

  std::string temp = (folder / ".master.key-XXXXXX").string();
  UniqueFd fd(::mkstemp(temp.data()));  // mkstemp creates it 0600
  if (!fd.valid()) return Error("the key file cannot be made");
  struct TempRemover {
    const std::string& name;
    ~TempRemover() { ::unlink(name.c_str()); }
  } removeTemp{temp};

  if (::fchmod(fd.get(), 0600) != 0 || !writeAll(fd.get(), key.value()).ok() || ::fsync(fd.get()) != 0 || !fd.close()) {
    return Error("the key file cannot be written");
  }
  if (::link(temp.c_str(), path.c_str()) == 0) {
    if (const UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)); dir.valid()) ::fsync(dir.get());
    return std::move(key).value();
  }
  int linkError = errno;
  if (linkError != EEXIST) {
    // File systems without hard links can still refuse to replace on rename.
    if (::renameat2(AT_FDCWD, temp.c_str(), AT_FDCWD, path.c_str(), RENAME_NOREPLACE) == 0)
      return std::move(key).value();
    linkError = errno;
  }
  if (linkError != EEXIST) return Error("the key file cannot be made");
  Result<std::optional<MasterKey>> theirs = readKeyFile(path);
  if (!theirs.ok()) return theirs.error();
  if (!theirs.value()) return Error("the key file cannot be made");
  return *theirs.value();
}

}  // namespace vrn::key_protection
