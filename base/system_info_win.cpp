#include <windows.h>

#include "base/system_info.h"

namespace vrn {

namespace {

// ntdll's own functions, looked up by name: RtlGetVersion tells the true
// version where GetVersionEx answers with the version a program's manifest
// names; wine_get_version and wine_get_host_version exist only under Wine.
using RtlGetVersionFunction = LONG(WINAPI*)(OSVERSIONINFOW*);
using WineVersionFunction = const char*(__cdecl*)();
using WineHostFunction = void(__cdecl*)(const char** system, const char** release);

template <class Function>
Function ntdllFunction(const char* name) {
  const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
  if (ntdll == nullptr) return nullptr;
  return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(ntdll, name)));
}

}  // namespace

SystemInfo systemInfo() {
  SystemInfo info;
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  const auto getVersion = ntdllFunction<RtlGetVersionFunction>("RtlGetVersion");
  if (getVersion != nullptr && getVersion(&version) == 0) {
    info.name = windowsName(version.dwMajorVersion, version.dwMinorVersion, version.dwBuildNumber);
  } else {
    info.name = "Windows";
  }
  if (const auto wine = ntdllFunction<WineVersionFunction>("wine_get_version")) {
    if (const char* text = wine()) info.wine = text;
    if (const auto host = ntdllFunction<WineHostFunction>("wine_get_host_version")) {
      const char* system = nullptr;
      const char* release = nullptr;
      host(&system, &release);
      if (system != nullptr) info.wineHost = system;
      if (release != nullptr) info.wineHost += (info.wineHost.empty() ? "" : " ") + std::string(release);
    }
  }
  return info;
}

}  // namespace vrn
