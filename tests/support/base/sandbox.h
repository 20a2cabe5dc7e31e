#pragma once
// Test fixtures shared by every test program.

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace vrn::test {

// A temporary folder, deleted with everything in it by the destructor.
class Sandbox {
 public:
  Sandbox();
  ~Sandbox();
  Sandbox(const Sandbox&) = delete;
  Sandbox& operator=(const Sandbox&) = delete;

  const std::filesystem::path& path() const { return root_; }
  std::filesystem::path operator/(const std::string& relative) const;

  // Writes a file (creating its folders) and returns its path.
  std::filesystem::path write(const std::string& relative, const std::string& bytes) const;

 private:
  std::filesystem::path root_;
};

std::string readFile(const std::filesystem::path& path);
// Sets the modification time of a file or a folder; throws when it cannot.
void setModificationTime(const std::filesystem::path& path, std::chrono::system_clock::time_point when);

// Sets (or, with nullopt, removes) an environment variable for the lifetime of
// the object and restores the earlier value afterwards.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::optional<std::string>& value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::optional<std::string> old_;
};

// Points the user's folders (HOME, APPDATA, XDG_*) into a sandbox and hides
// the session bus, so a test never writes into the real user's settings or
// keyring.
class IsolatedHome {
 public:
  IsolatedHome();
  const Sandbox& folder() const { return home_; }

 private:
  Sandbox home_;
  ScopedEnv home{"HOME", std::nullopt}, appData{"APPDATA", std::nullopt}, config{"XDG_CONFIG_HOME", std::nullopt},
      data{"XDG_DATA_HOME", std::nullopt}, bus{"DBUS_SESSION_BUS_ADDRESS", std::nullopt};
};

}  // namespace vrn::test
