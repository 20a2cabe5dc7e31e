#include "base/xdg_linux.h"

#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "base/environment.h"
#include "base/files.h"
#include "base/paths.h"

namespace vrn::xdg {

namespace fs = std::filesystem;

namespace {

// The variable's value as a path, when it is an absolute one.
std::optional<fs::path> absoluteFromEnv(const char* name) {
  const std::optional<std::string> value = getEnv(name);
  if (!value || !value->starts_with('/')) return std::nullopt;
  return pathFromUtf8(*value);
}

std::optional<fs::path> fromEnvOrHome(const char* name, const fs::path& underHome) {
  if (auto folder = absoluteFromEnv(name)) return folder;
  if (auto folder = home()) return *folder / underHome;
  return std::nullopt;
}

// A real folder (not a link), owned by the user, writable by nobody else.
bool isPrivateFolder(const fs::path& folder) {
  struct stat info {};
  if (::lstat(folder.c_str(), &info) != 0) return false;
  return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

}  // namespace

std::optional<fs::path> home() { return absoluteFromEnv("HOME"); }

std::optional<fs::path> configHome() { return fromEnvOrHome("XDG_CONFIG_HOME", ".config"); }

std::optional<fs::path> dataHome() { return fromEnvOrHome("XDG_DATA_HOME", fs::path(".local") / "share"); }

std::optional<fs::path> autostartDir() {
  if (auto config = configHome()) return *config / "autostart";
  return std::nullopt;
}

namespace {

// The program's own runtime folder in its settings folder, for where the
// /tmp name is not the user's.
std::optional<fs::path> settingsRuntimeDir() {
  if (auto config = configHome()) return *config / kSettingsFolderName / "run";
  return std::nullopt;
}

}  // namespace

std::optional<fs::path> runtimeDir() {
  if (auto runtime = absoluteFromEnv("XDG_RUNTIME_DIR"); runtime && isPrivateFolder(*runtime)) return runtime;
  // Once the program has had to use its folder in the settings it keeps to
  // it, so an instance started after another user took the /tmp name away
  // again still meets the one that runs there.
  std::optional<fs::path> inSettings = settingsRuntimeDir();
  if (inSettings && isPrivateFolder(*inSettings)) return inSettings;
  const fs::path shared = "/tmp/vrn-companion-" + std::to_string(::getuid());
  ::mkdir(shared.c_str(), 0700);
  if (isPrivateFolder(shared)) return shared;
  if (inSettings && createFolders(*inSettings, kPrivateFolder).ok() && isPrivateFolder(*inSettings)) {
    return inSettings;
  }
  return std::nullopt;
}

std::optional<fs::path> instanceDir() {
  if (std::optional<fs::path> inSettings = settingsRuntimeDir()) {
    if (isPrivateFolder(*inSettings) ||
        (createFolders(*inSettings, kPrivateFolder).ok() && isPrivateFolder(*inSettings))) {
      return inSettings;
    }
  }
  const fs::path shared = "/tmp/vrn-companion-" + std::to_string(::getuid());
  ::mkdir(shared.c_str(), 0700);
  if (isPrivateFolder(shared)) return shared;
  return std::nullopt;
}

}  // namespace vrn::xdg
