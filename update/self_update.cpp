#include "update/self_update.h"

#include <system_error>

#include "base/files.h"
#include "base/sha256.h"
#include "base/text.h"
#include "service/endpoints.h"

namespace vrn {

namespace {

std::filesystem::path beside(const std::filesystem::path& executable, const char* suffix) {
  std::filesystem::path path = executable;
  path += suffix;
  return path;
}

// The new file gets the running program's permission bits, so an executable
// stays executable; 0755 when they cannot be read.
FileMode modeOf(const std::filesystem::path& executable) {
  std::error_code ec;
  const auto status = std::filesystem::status(executable, ec);
  if (ec || status.permissions() == std::filesystem::perms::unknown) return kProgramFile;
  return static_cast<FileMode>(status.permissions() & std::filesystem::perms::mask);
}

// The program file, read one byte past the limit so that a cut download is
// told from a whole one.
Result<std::string> downloadProgram(const App& app) {
  auto reply = request(app.service(), {.method = "GET", .path = endpoints::kProgramFile, .limit = [](int status) {
                                         return status == 200 ? kProgramFileLimit + 1 : 0;
                                       }});
  if (!reply.ok()) return reply.error();
  if (reply.value().status != 200) return Error(format("the site answered HTTP %d", reply.value().status));
  if (reply.value().readError) return *reply.value().readError;
  return std::move(reply.value().body);
}

}  // namespace

Status SelfUpdate(App& app, const std::filesystem::path& executable) {
  if (!programUpdatesItself()) return Error("this build is updated through its package");
  return ReplaceExecutable(app, executable);
}

Status ReplaceExecutable(App& app, const std::filesystem::path& executable) {
  std::string expected;
  {
    MutexLock lock(app.mu);
    expected = app.newHash;
  }
  if (expected.empty()) return Error("the site did not say what the new version should look like");

  auto program = downloadProgram(app);
  if (!program.ok()) return program.error();
  const std::string& bytes = program.value();
  // A longer file was cut at the limit and cannot match; an upper-case digest
  // never equals the lower-case one computed here.
  const auto digest = sha256Hex(bytes);
  if (bytes.size() > kProgramFileLimit || !digest.ok() || digest.value() != expected) {
    return Error("the download is damaged");
  }

  const auto fresh = beside(executable, ".new");
  const auto old = beside(executable, ".old");
  if (Status written = writeFileAtomic(fresh, bytes, {.mode = modeOf(executable)}); !written.ok()) return written;
  std::error_code ignored;
  std::filesystem::remove(old, ignored);
  if (Status moved = replaceFile(executable, old); !moved.ok()) {
    std::filesystem::remove(fresh, ignored);
    return moved;
  }
  if (Status placed = replaceFile(fresh, executable); !placed.ok()) {
    (void)replaceFile(old, executable);
    return placed;
  }
  return {};
}

void CleanUpdate(const std::filesystem::path& executable) {
  std::error_code ec;
  std::filesystem::remove(beside(executable, ".old"), ec);
  std::filesystem::remove(beside(executable, ".new"), ec);
}

}  // namespace vrn
