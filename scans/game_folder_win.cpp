/*
 * Lists the folders where the game may be installed on Windows, likeliest source first: the
 * registry's install path, then Program Files, then common folders on every drive letter. Each
 * source only appends to one list, so the order of the loops decides which candidate is tried
 * first. Nothing here checks that a folder exists.
 */
#include "scans/game_folder_win.h"

#include "base/environment.h"
#include "base/paths.h"
#include "base/wide_text_win.h"
#include "scans/game_folder.h"

namespace vrn {
namespace {

// The "InstallPath" string of one key, or empty text.
std::wstring readInstallPath(HKEY root, const std::wstring& subkey) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(root, subkey.c_str(), 0, KEY_QUERY_VALUE, &key) != ERROR_SUCCESS) return {};
  std::wstring value;
  DWORD type = 0;
  DWORD size = 0;
  // The first query asks only for type and byte size; values that are not text, or are empty, are
  // skipped.
  if (RegQueryValueExW(key, L"InstallPath", nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
      (type == REG_SZ || type == REG_EXPAND_SZ) && size > 0) {
    // The size is in bytes: 10 bytes need 5 characters, plus one zero that ends a value stored
    // without its terminator.
    std::wstring buffer(size / sizeof(wchar_t) + 1, L'\0');
    if (RegQueryValueExW(key, L"InstallPath", nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &size) ==
        ERROR_SUCCESS) {
      // Cuts at the first zero, dropping the stored terminator and the spare one.
      buffer.resize(wcsnlen(buffer.c_str(), buffer.size()));
      value = buffer;
    }
  }
  RegCloseKey(key);
  return value;
}

}  // namespace

std::vector<std::string> wowRootsFrom(HKEY root, const std::wstring& keyPrefix) {
  std::vector<std::string> candidates;
  for (const wchar_t* key : {L"SOFTWARE\\WOW6432Node\\Blizzard Entertainment\\World of Warcraft",
                             L"SOFTWARE\\Blizzard Entertainment\\World of Warcraft"}) {
    const std::wstring installPath = readInstallPath(root, keyPrefix + key);
    if (!installPath.empty()) candidates.push_back(gameFolderFromInstallPath(fromWide(installPath)));
  }
  for (const char* variable : {"ProgramFiles(x86)", "ProgramFiles"}) {
    if (const auto value = getEnv(variable); value && !value->empty()) {
      candidates.push_back(pathToUtf8(pathFromUtf8(*value) / "World of Warcraft"));
    }
  }
  for (char letter = 'C'; letter <= 'Z'; ++letter) {
    const std::string drive = std::string(1, letter) + ":\\";
    for (const char* folder : {"World of Warcraft", "Games\\World of Warcraft", "Blizzard\\World of Warcraft"}) {
      candidates.push_back(drive + folder);
    }
  }
  return candidates;
}

std::vector<std::string> wowRoots() { return wowRootsFrom(HKEY_LOCAL_MACHINE, L""); }

}  // namespace vrn
