/*
 * Gives tests a throwaway folder, file helpers and temporary environment variables. IsolatedHome
 * combines them: its sandbox and ScopedEnv members are built before its constructor body runs, so
 * the earlier values are saved before the new ones are set. On destruction the variables are
 * restored first and the folder is deleted last.
 */
#include "tests/support/base/sandbox.h"

#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "base/environment.h"
#include "base/paths.h"

namespace vrn::test {

namespace fs = std::filesystem;

Sandbox::Sandbox() {
  std::random_device rd;
  const fs::path base = fs::temp_directory_path();
  for (int attempt = 0; attempt < 100; ++attempt) {
    const fs::path candidate = base / ("vrn-test-" + std::to_string(rd()));
    // False means the name already exists, so another is tried and the destructor never deletes a
    // folder this object did not make.
    if (fs::create_directory(candidate)) {
      root_ = candidate;
      return;
    }
  }
  throw std::runtime_error("cannot create a temporary folder");
}

Sandbox::~Sandbox() {
  std::error_code ec;
  // Without the owner's rights, which a test may have taken away, remove_all could not list the
  // folder.
  fs::permissions(root_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(root_, ec);
}

fs::path Sandbox::operator/(const std::string& relative) const {
  return (root_ / pathFromUtf8(relative)).make_preferred();
}

fs::path Sandbox::write(const std::string& relative, const std::string& bytes) const {
  const fs::path target = *this / relative;
  fs::create_directories(target.parent_path());
  std::ofstream out(target, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + pathToUtf8(target));
  return target;
}

// A file that cannot be opened gives an empty string, not an error.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Reads the old value through name_, which is declared before old_, because name has been moved
// from by then.
ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string>& value)
    : name_(std::move(name)), old_(getEnv(name_)) {
  setEnv(name_, value);
}

ScopedEnv::~ScopedEnv() { setEnv(name_, old_); }

IsolatedHome::IsolatedHome() {
  setEnv("HOME", pathToUtf8(home_.path()));
  setEnv("APPDATA", pathToUtf8(home_ / "AppData/Roaming"));
  setEnv("XDG_CONFIG_HOME", pathToUtf8(home_ / ".config"));
  setEnv("XDG_DATA_HOME", pathToUtf8(home_ / ".local/share"));
}

}  // namespace vrn::test
