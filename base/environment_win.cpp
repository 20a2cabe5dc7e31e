/*
 * Reads and sets environment variables through the wide Windows API, converting names and values
 * between UTF-8 and wide text.
 */
#include <windows.h>

#include "base/environment.h"
#include "base/wide_text_win.h"

namespace vrn {

std::optional<std::string> getEnv(const std::string& name) {
  const std::wstring wideName = toWide(name);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  // The first call's size counts the closing NUL, the second call's result does not: "abc" gives
  // 4, then 3, and the resize drops it.
  std::wstring value(size, L'\0');
  const DWORD written = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  value.resize(written);
  return fromWide(value);
}

void setEnv(const std::string& name, const std::optional<std::string>& value) {
  const std::wstring wideName = toWide(name);
  // Both the process block (child processes) and the C runtime's copy.
  SetEnvironmentVariableW(wideName.c_str(), value ? toWide(*value).c_str() : nullptr);
  _wputenv_s(wideName.c_str(), value ? toWide(*value).c_str() : L"");
}

}  // namespace vrn
