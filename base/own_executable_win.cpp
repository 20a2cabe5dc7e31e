#include <windows.h>

#include <string>

#include "base/own_executable.h"

namespace vrn {

Result<std::filesystem::path> ownExecutablePath() {
  // GetModuleFileNameW truncates silently when the buffer is too small, so
  // the buffer grows until the answer fits; long paths reach 32767 characters.
  std::wstring buffer(MAX_PATH, L'\0');
  while (buffer.size() <= 65536) {
    const DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (n == 0) break;
    if (n < buffer.size()) {
      buffer.resize(n);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);
  }
  return Error("the program's own path is unknown");
}

}  // namespace vrn
