#include <windows.h>

#include <tlhelp32.h>

#include <string>
#include <vector>

#include "base/running_programs.h"
#include "base/unique_handle_win.h"

namespace vrn {

namespace {

// The user a process runs as, as its token's user SID; empty when the token
// cannot be read (a process of another user, as a rule).
std::vector<BYTE> userOf(HANDLE process) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(process, TOKEN_QUERY, &token)) return {};
  const UniqueHandle owned(token);
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::vector<BYTE> buffer(size);
  if (size == 0 || !GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) return {};
  const PSID sid = reinterpret_cast<const TOKEN_USER*>(buffer.data())->User.Sid;
  const DWORD length = GetLengthSid(sid);
  const auto* bytes = static_cast<const BYTE*>(sid);
  return {bytes, bytes + length};
}

}  // namespace

std::vector<std::filesystem::path> runningProgramPaths() {
  std::vector<std::filesystem::path> paths;
  // Only the user's own: another user may name a program as they like, the
  // game's path included.
  const std::vector<BYTE> user = userOf(GetCurrentProcess());
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot || user.empty()) return paths;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process || userOf(process.get()) != user) continue;
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
      image.resize(length);
      paths.emplace_back(std::move(image));
    }
  }
  return paths;
}

}  // namespace vrn
