#include <windows.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "base/files.h"
#include "base/mutex.h"
#include "base/paths.h"
#include "base/unique_handle_win.h"
#include "base/wide_text_win.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// Call this straight after the failed call: it reads the thread's last error first, and another
// system call in between could replace that code.
Error lastError(const char* what, const fs::path& path) {
  const DWORD code = GetLastError();
  wchar_t* text = nullptr;
  // With ALLOCATE_BUFFER the system allocates the text and stores its address in `text`, hence the
  // cast and the LocalFree. IGNORE_INSERTS leaves placeholders such as %1 alone, as no arguments
  // are given for them. If there is no message, `text` stays null and the number is reported.
  FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                 code, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
  std::string message = text ? fromWide(text) : "error " + std::to_string(code);
  if (text) LocalFree(text);
  // System messages end in a full stop and a line break: "Access is denied.\r\n" becomes "Access
  // is denied".
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r' || message.back() == '.')) {
    message.pop_back();
  }
  return Error(std::string(what) + " " + pathToUtf8(path) + ": " + message);
}

// For "settings.json" in process 4321 the first name is "settings.json.4321-0.tmp".
// temporaryFileProcess takes the process id back out of this pattern, so the two must change
// together. The counter is atomic because several threads may write at once.
fs::path temporaryBeside(const fs::path& target) {
  static std::atomic<unsigned> counter{0};
  return target.parent_path() / (target.filename().wstring() + L"." + std::to_wstring(GetCurrentProcessId()) + L"-" +
                                 std::to_wstring(counter++) + L".tmp");
}

Status writeAll(HANDLE file, std::string_view bytes, const fs::path& path) {
  while (!bytes.empty()) {
    // WriteFile takes a 32-bit count, so large data goes out in pieces of at most 1 GiB: 2.5 GiB
    // takes three calls when each writes all it is given.
    const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 30));
    DWORD written = 0;
    if (!WriteFile(file, bytes.data(), chunk, &written, nullptr)) return lastError("cannot write", path);
    bytes.remove_prefix(written);
  }
  return {};
}

// A function of its own so that the handle is closed on return: the file is opened without
// sharing, and the caller could neither move nor delete it while it is open.
Status writeTemporary(const fs::path& temp, std::string_view bytes) {
  const UniqueHandle file(
      CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file) return lastError("cannot create", temp);
  if (Status written = writeAll(file.get(), bytes, temp); !written.ok()) return written;
  if (!FlushFileBuffers(file.get())) return lastError("cannot write", temp);
  return {};
}

}  // namespace

Status writeFileAtomic(const fs::path& target, std::string_view bytes, const AtomicWriteOptions& options) {
  const fs::path temp = temporaryBeside(target);
  if (Status written = writeTemporary(temp, bytes); !written.ok()) {
    DeleteFileW(temp.c_str());
    return written;
  }
  if (options.beforeReplace) options.beforeReplace();
  if (Status moved = replaceFile(temp, target); !moved.ok()) {
    DeleteFileW(temp.c_str());
    return moved;
  }
  return {};
}

// Windows keeps no permission bits; the mode is not used there.
Result<CopiedFile> copyToTemporary(const fs::path& source, const fs::path& target, FileMode) {
  const fs::path temp = temporaryBeside(target);
  if (!CopyFileExW(source.c_str(), temp.c_str(), nullptr, nullptr, nullptr, COPY_FILE_FAIL_IF_EXISTS)) {
    const Error failed = lastError("cannot copy", source);
    DeleteFileW(temp.c_str());
    return failed;
  }
  LARGE_INTEGER size{};
  std::optional<Error> failed;
  {
    const UniqueHandle copy(
        CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!copy || !FlushFileBuffers(copy.get()) || !GetFileSizeEx(copy.get(), &size)) {
      failed = lastError("cannot write", temp);
    }
  }
  if (failed) {
    DeleteFileW(temp.c_str());
    return *failed;
  }
  return CopiedFile{temp, static_cast<std::uintmax_t>(size.QuadPart)};
}

namespace {

// A symbolic link or a junction; other reparse points (a file kept in the
// cloud, a deduplicated one) are files in their own right. Without the tag,
// any reparse point counts.
bool isLink(HANDLE file, DWORD attributes) {
  FILE_ATTRIBUTE_TAG_INFO tag{};
  if (!GetFileInformationByHandleEx(file, FileAttributeTagInfo, &tag, sizeof tag)) {
    return (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
  }
  return (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 &&
         (tag.ReparseTag == IO_REPARSE_TAG_SYMLINK || tag.ReparseTag == IO_REPARSE_TAG_MOUNT_POINT);
}

}  // namespace

struct ReadableFile::Impl {
  fs::path path;
  UniqueHandle file;
  BY_HANDLE_FILE_INFORMATION info{};
};

ReadableFile::ReadableFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ReadableFile::ReadableFile(ReadableFile&&) noexcept = default;
ReadableFile& ReadableFile::operator=(ReadableFile&&) noexcept = default;
ReadableFile::~ReadableFile() = default;

// Others may go on writing, renaming or deleting the file while it is read,
// as the game and its addons do.
Result<ReadableFile> ReadableFile::open(const fs::path& path, ReadOptions options) {
  auto impl = std::make_unique<Impl>();
  impl->path = path;
  // A link (a reparse point) is opened as itself when it is to be refused.
  const DWORD flags = FILE_FLAG_SEQUENTIAL_SCAN | (options.refuseLink ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  impl->file.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                               nullptr, OPEN_EXISTING, flags, nullptr));
  if (!impl->file) {
    const Error failed = lastError("cannot open", path);
    std::error_code ec;
    if (fs::is_directory(path, ec)) return Error("is a folder: " + pathToUtf8(path));
    return failed;
  }
  // A named pipe or a device is no file to read to its end.
  if (GetFileType(impl->file.get()) != FILE_TYPE_DISK) return Error("not a regular file: " + pathToUtf8(path));
  if (!GetFileInformationByHandle(impl->file.get(), &impl->info)) return lastError("cannot read", path);
  if (options.refuseLink && isLink(impl->file.get(), impl->info.dwFileAttributes))
    return Error("is a link: " + pathToUtf8(path));
  if (options.singleName && impl->info.nNumberOfLinks != 1)
    return Error("has other names (a hard link): " + pathToUtf8(path));
  return ReadableFile(std::move(impl));
}

std::uintmax_t ReadableFile::size() const {
  return (static_cast<std::uintmax_t>(impl_->info.nFileSizeHigh) << 32) | impl_->info.nFileSizeLow;
}

Result<std::size_t> ReadableFile::read(char* buffer, std::size_t size) {
  const auto want = static_cast<DWORD>(std::min<std::size_t>(size, 1u << 30));
  DWORD got = 0;
  if (!ReadFile(impl_->file.get(), buffer, want, &got, nullptr)) return lastError("cannot read", impl_->path);
  return static_cast<std::size_t>(got);
}

bool processRuns(unsigned long pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, static_cast<DWORD>(pid));
  // No such process; any other refusal (a process of another user, or a
  // protected one) counts as running, so its files are left alone.
  if (process == nullptr) return GetLastError() != ERROR_INVALID_PARAMETER;
  const UniqueHandle owned(process);
  // A finished process can still be opened while somebody holds a handle to it, so the exit code
  // decides. If the code cannot be read, the process counts as running.
  DWORD code = 0;
  return !GetExitCodeProcess(process, &code) || code == STILL_ACTIVE;
}

Status createFolders(const fs::path& folder, FileMode) {
  std::error_code ec;
  fs::create_directories(folder, ec);
  // The outcome decides, not the error of the creation: a folder that already exists, or that
  // another process made meanwhile, is a success.
  if (!fs::is_directory(folder, ec)) return Error("cannot create " + pathToUtf8(folder));
  return {};
}

namespace {

std::int64_t unixNanoseconds(const FILETIME& time) {
  // FILETIME counts 100 ns steps since 1601; 11644473600 s separate it from 1970.
  const std::int64_t ticks = (static_cast<std::int64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // One second after the start of 1970 is 116444736010000000 ticks; the difference of 10000000
  // times 100 gives 1000000000 ns. Earlier times come out negative.
  return (ticks - 116444736000000000LL) * 100;
}

}  // namespace

std::int64_t ReadableFile::modifiedNs() const { return unixNanoseconds(impl_->info.ftLastWriteTime); }

Result<FileInfo> fileInfo(const fs::path& path) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data)) {
    return lastError("cannot read the information of", path);
  }
  return FileInfo{.isFolder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                  .size = (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
                  .modifiedNs = unixNanoseconds(data.ftLastWriteTime)};
}

namespace {

// FindFirstFile reports the name as it is stored, whatever case was asked for.
bool storedAs(const std::wstring& path) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(path.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
  if (search == INVALID_HANDLE_VALUE) return false;
  FindClose(search);
  const std::size_t separator = path.find_last_of(L"\\/");
  return path.compare(separator == std::wstring::npos ? 0 : separator + 1, std::wstring::npos, found.cFileName) == 0;
}

// Whether the volume holding the path updates a folder's write time when
// its entries change: FAT and exFAT do not.
bool keepsFolderTimes(const std::wstring& path) {
  wchar_t root[MAX_PATH + 1];
  wchar_t system[MAX_PATH + 1];
  if (!GetVolumePathNameW(path.c_str(), root, MAX_PATH + 1) ||
      !GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr, system, MAX_PATH + 1)) {
    return false;
  }
  const std::wstring_view name = system;
  return !name.starts_with(L"FAT") && name != L"exFAT";
}

// Answers of directory searches, each kept with what the plain look-ups saw
// of the files and folders whose change would change it. Creating, removing
// or renaming an entry changes the write time of its folder, so while all of
// them stay the same the answer stands; for a minute at most on volumes that
// keep no folder write times. Under Wine a directory search costs several
// requests to the Wine server and a look-up none, and the scan watch asks
// about the same few folders every 5 seconds.
template <typename Answer>
class Remembered {
 public:
  using Seen = std::vector<std::optional<FileInfo>>;

  std::optional<Answer> find(const std::wstring& key, const Seen& seen) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    const auto it = answers_.find(key);
    if (it == answers_.end() || it->second.seen != seen) return std::nullopt;
    if (!it->second.timesKept && std::chrono::steady_clock::now() - it->second.at > kLongest) return std::nullopt;
    return it->second.answer;
  }

  // An answer seen with a time that may still be the present is not kept: a
  // change made in the same tick of the clock would leave the time as it was.
  void remember(const std::wstring& key, Seen seen, Answer answer) EXCLUDES(mutex_) {
    const std::int64_t settled =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count() -
        std::chrono::nanoseconds(kSettled).count();
    if (std::any_of(seen.begin(), seen.end(), [&](const auto& info) { return info && info->modifiedNs > settled; })) {
      return;
    }
    Entry entry{std::move(seen), std::move(answer), keepsFolderTimes(key), std::chrono::steady_clock::now()};
    MutexLock lock(mutex_);
    if (answers_.size() >= kMostKeys) answers_.clear();
    answers_.insert_or_assign(key, std::move(entry));
  }

 private:
  struct Entry {
    Seen seen;
    Answer answer;
    bool timesKept = false;
    std::chrono::steady_clock::time_point at;
  };
  static constexpr auto kLongest = std::chrono::minutes(1);
  static constexpr auto kSettled = std::chrono::seconds(2);
  static constexpr std::size_t kMostKeys = 256;
  Mutex mutex_;
  std::map<std::wstring, Entry> answers_ GUARDED_BY(mutex_);
};

std::optional<FileInfo> infoIfAny(const std::wstring& path) {
  auto info = fileInfo(fs::path(path));
  if (!info.ok()) return std::nullopt;
  return info.value();
}

FileInfo infoOf(const WIN32_FIND_DATAW& found) {
  return FileInfo{.isFolder = (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0,
                  .size = (static_cast<std::uintmax_t>(found.nFileSizeHigh) << 32) | found.nFileSizeLow,
                  .modifiedNs = unixNanoseconds(found.ftLastWriteTime)};
}

// Calls `take` with each entry of the folder but "." and "..", from one
// directory search: names as stored, with their kind.
template <typename Take>
void searchFolder(const std::wstring& pattern, Take take) {
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr,
                                   FIND_FIRST_EX_LARGE_FETCH);
  if (search == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring_view name = found.cFileName;
    if (name != L"." && name != L"..") take(found);
  } while (FindNextFileW(search, &found));
  FindClose(search);
}

std::wstring withoutFinalSeparator(const std::wstring& folder) {
  return folder.substr(0, folder.find_last_not_of(L"\\/") + 1);
}

// Which of the names the folder stores with exactly that spelling, the
// folder's own last name included: one search for the folder's name and one
// listing of its entries.
std::vector<bool> spelledExactly(const std::wstring& folder, std::span<const fs::path::string_type> names) {
  std::vector<bool> exact(names.size(), false);
  if (!storedAs(withoutFinalSeparator(folder))) return exact;
  searchFolder(folder + L"*", [&](const WIN32_FIND_DATAW& entry) {
    const auto named = std::find(names.begin(), names.end(), entry.cFileName);
    if (named != names.end()) exact[named - names.begin()] = true;
  });
  return exact;
}

}  // namespace

// At rest this makes only plain look-ups: the folder that holds the folder,
// the folder, and each name. The spelling is searched again when one of
// them changed.
std::vector<std::optional<FileInfo>> exactFilesIn(const fs::path::string_type& folder,
                                                  std::span<const fs::path::string_type> names) {
  static Remembered<std::vector<bool>> spellings;
  const std::wstring path = withoutFinalSeparator(folder);
  Remembered<std::vector<bool>>::Seen seen{infoIfAny(path.substr(0, path.find_last_of(L"\\/"))), infoIfAny(path)};
  for (const fs::path::string_type& name : names) seen.push_back(infoIfAny(folder + name));
  std::vector<std::optional<FileInfo>> found(seen.begin() + 2, seen.end());
  if (std::none_of(found.begin(), found.end(), [](const auto& info) { return info.has_value(); })) return found;
  std::optional<std::vector<bool>> exact = spellings.find(folder, seen);
  if (!exact) {
    exact = spelledExactly(folder, names);
    spellings.remember(folder, std::move(seen), *exact);
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    if (!(*exact)[i] || (found[i] && found[i]->isFolder)) found[i].reset();
  }
  return found;
}

// The scan watch lists the accounts folder every 5 seconds; the listing is
// kept while the folder's write time stays the same.
std::vector<FolderEntry> listWatchedFolder(const fs::path& folder) {
  static Remembered<std::vector<FolderEntry>> listings;
  Remembered<std::vector<FolderEntry>>::Seen seen{infoIfAny(folder.native())};
  if (!seen[0]) return {};
  if (auto kept = listings.find(folder.native(), seen)) return std::move(*kept);
  std::vector<FolderEntry> entries = listFolder(folder);
  listings.remember(folder.native(), std::move(seen), entries);
  return entries;
}

std::vector<FolderEntry> listFolder(const fs::path& folder) {
  std::vector<FolderEntry> entries;
  searchFolder((folder / L"*").native(), [&](const WIN32_FIND_DATAW& found) {
    entries.push_back({fs::path(found.cFileName), infoOf(found).isFolder});
  });
  return entries;
}

Status replaceFile(const fs::path& from, const fs::path& to) {
  // Copying is not allowed for here, so a move to another volume fails instead of turning into a
  // slow copy that could stop halfway.
  if (!MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return lastError("cannot rename", from);
  }
  return {};
}

struct PendingFile::Impl {
  fs::path target;
  fs::path temp;
  UniqueHandle file;
  bool committed = false;

  ~Impl() {
    // The handle goes first, since the file cannot be deleted while it is open without sharing.
    file.reset();
    if (!committed) DeleteFileW(temp.c_str());
  }
};

// These members are defined here because destroying the unique_ptr needs the complete Impl, which
// the header merely declares.
PendingFile::PendingFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
PendingFile::PendingFile(PendingFile&&) noexcept = default;
PendingFile& PendingFile::operator=(PendingFile&&) noexcept = default;
PendingFile::~PendingFile() = default;

// Windows keeps no permission bits; the mode is not used there.
Result<PendingFile> PendingFile::create(const fs::path& target, FileMode) {
  auto impl = std::make_unique<Impl>();
  impl->target = target;
  impl->temp = temporaryBeside(target);
  impl->file.reset(
      CreateFileW(impl->temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!impl->file) {
    impl->committed = true;  // nothing was created, so nothing to remove
    return lastError("cannot create", impl->temp);
  }
  return PendingFile(std::move(impl));
}

Status PendingFile::write(std::string_view bytes) {
  if (!impl_->file) return Error("cannot write " + pathToUtf8(impl_->target) + ": closed");
  return writeAll(impl_->file.get(), bytes, impl_->target);
}

Status PendingFile::close() {
  // Closing twice is harmless, so commitAll() can close every file whether or not the caller did.
  if (!impl_->file) return {};
  if (!impl_->file.close()) return lastError("cannot write", impl_->target);
  return {};
}

Status PendingFile::commitAll(std::span<PendingFile> files) {
  for (PendingFile& file : files) {
    if (Status closed = file.close(); !closed.ok()) return closed;
  }
  for (const PendingFile& file : files) {
    // close() gave up the handle, so the file is opened again; FlushFileBuffers requires write
    // access.
    const UniqueHandle handle(CreateFileW(file.impl_->temp.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                          FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle || !FlushFileBuffers(handle.get())) return lastError("cannot write", file.impl_->temp);
  }
  // replaceFile's renames write through to the disk.
  for (PendingFile& file : files) {
    if (Status moved = replaceFile(file.impl_->temp, file.impl_->target); !moved.ok()) return moved;
    // Marked one by one: if the third of five moves fails, the first two targets keep their new
    // content and the other three temporary files are deleted with their objects.
    file.impl_->committed = true;
  }
  return {};
}

}  // namespace vrn
