/*
 * Walks a snapshot of the process list and asks each process it can open for its full image path;
 * a process that cannot be opened or queried is left out.
 */
#include <windows.h>

#include <tlhelp32.h>

#include <string>

#include "base/running_programs.h"
#include "base/unique_handle_win.h"

namespace vrn {

std::vector<std::filesystem::path> runningProgramPaths() {
  std::vector<std::filesystem::path> paths;
  UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
  if (!snapshot) return paths;
  PROCESSENTRY32W entry{};
  // Process32FirstW fails unless dwSize is set beforehand.
  entry.dwSize = sizeof entry;
  for (BOOL more = Process32FirstW(snapshot.get(), &entry); more; more = Process32NextW(snapshot.get(), &entry)) {
    UniqueHandle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) continue;
    std::wstring image(32768, L'\0');
    DWORD length = static_cast<DWORD>(image.size());
    if (QueryFullProcessImageNameW(process.get(), 0, image.data(), &length)) {
      // On success length holds the characters written without the terminator, so the resize cuts
      // off the unused tail.
      image.resize(length);
      paths.emplace_back(std::move(image));
    }
  }
  return paths;
}

}  // namespace vrn
