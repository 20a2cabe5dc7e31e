/*
 * Checks which folder each xdg function answers for given environment variables. The tests set
 * HOME and the XDG variables to paths in a sandbox, so the user's real settings do not decide the
 * result. The config, data and autostart folders share one table and are judged by their path
 * alone, while the runtime folder is also judged by what lies on the disk.
 */
#include "base/xdg_linux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "base/paths.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

using Folder = std::function<std::optional<fs::path>()>;

// Each folder of the user's with its variable and its default under HOME.
struct UserFolder {
  const char* name;
  Folder folder;
  const char* variable;
  fs::path underHome;
  // Added to the variable's value; empty when the variable names the folder itself.
  fs::path underVariable;
};

// Autostart has no variable of its own: with XDG_CONFIG_HOME=/x it is /x/autostart, while config
// is /x.
const UserFolder kUserFolders[] = {
    {"config", xdg::configHome, "XDG_CONFIG_HOME", ".config", ""},
    {"data", xdg::dataHome, "XDG_DATA_HOME", ".local/share", ""},
    {"autostart", xdg::autostartDir, "XDG_CONFIG_HOME", ".config/autostart", "autostart"},
};

TEST(Xdg, AVariableCountsOnlyAsAnAbsolutePathElseTheDefaultUnderHome) {
  test::Sandbox sandbox;
  // Neither this folder nor the chosen one is ever created: the functions must answer with a path
  // whether or not it exists.
  const fs::path home = sandbox / "home";
  const fs::path chosen = sandbox / "chosen";
  struct Case {
    std::optional<std::string> value;
    fs::path expectedBase;  // empty: the default under HOME
  };
  const Case cases[] = {
      {std::nullopt, {}}, {"", {}}, {"relative/folder", {}}, {"./here", {}}, {pathToUtf8(chosen), chosen},
  };
  const test::ScopedEnv homeEnv("HOME", pathToUtf8(home));
  for (const UserFolder& f : kUserFolders) {
    for (const Case& c : cases) {
      const test::ScopedEnv variable(f.variable, c.value);
      const fs::path expected = c.expectedBase.empty()    ? home / f.underHome
                                : f.underVariable.empty() ? c.expectedBase
                                                          : c.expectedBase / f.underVariable;
      EXPECT_EQ(f.folder(), std::optional<fs::path>(expected))
          << f.name << " with " << f.variable << "=" << c.value.value_or("(unset)");
    }
  }
}

TEST(Xdg, WithoutTheVariableAndWithoutAnAbsoluteHomeThereIsNoFolder) {
  // A relative HOME counts as none, as a relative variable does; otherwise the folder would depend
  // on the current directory.
  const std::optional<std::string> homes[] = {std::nullopt, "", "relative/home"};
  for (const std::optional<std::string>& homeValue : homes) {
    const test::ScopedEnv homeEnv("HOME", homeValue);
    for (const UserFolder& f : kUserFolders) {
      const test::ScopedEnv variable(f.variable, std::nullopt);
      EXPECT_EQ(f.folder(), std::nullopt) << f.name << " with HOME=" << homeValue.value_or("(unset)");
    }
    EXPECT_EQ(xdg::home(), std::nullopt);
  }
}

// The runtime folder must be the user's alone: a value that names anything
// else gives way to the program's own folder under /tmp, which is made 0700.
TEST(Xdg, TheRuntimeFolderIsThePrivateVariableElseTheProgramsOwnUnderTmp) {
  test::Sandbox sandbox;
  const fs::path own = sandbox / "own";
  const fs::path shared = sandbox / "shared";
  const fs::path link = sandbox / "link";
  fs::create_directory(own);
  // Set explicitly, because the mode a new folder gets depends on the umask.
  fs::permissions(own, fs::perms::owner_all, fs::perm_options::replace);
  fs::create_directory(shared);
  fs::permissions(shared, fs::perms::all, fs::perm_options::replace);
  // The link leads to the private folder, yet it must be refused: what counts is the named entry
  // itself, not what it points to.
  fs::create_directory_symlink(own, link);
  // The user id in the name gives each user a separate folder in the shared /tmp.
  const fs::path fallback = "/tmp/vrn-companion-" + std::to_string(::getuid());
  // A settings folder that holds no runtime folder of the program's.
  const test::ScopedEnv config("XDG_CONFIG_HOME", pathToUtf8(sandbox / "config"));

  struct Case {
    std::optional<std::string> value;
    fs::path expected;
  };
  const Case cases[] = {
      {std::nullopt, fallback},     {"", fallback},
      {"relative/run", fallback},   {pathToUtf8(shared), fallback},
      {pathToUtf8(link), fallback}, {pathToUtf8(sandbox / "missing"), fallback},
      {pathToUtf8(own), own},
  };
  // Only the last case, a real folder with mode 0700, is taken as it stands. The others fail for
  // being unset, empty, relative, open to others, a link or missing.
  for (const Case& c : cases) {
    const test::ScopedEnv runtime("XDG_RUNTIME_DIR", c.value);
    EXPECT_EQ(xdg::runtimeDir(), std::optional<fs::path>(c.expected)) << c.value.value_or("(unset)");
  }
  struct stat info {};
  // The cases above have called for the fallback, so it must exist by now. lstat does not follow
  // links, so a link in its place would fail the folder check below.
  ASSERT_EQ(::lstat(fallback.c_str(), &info), 0);
  EXPECT_TRUE(S_ISDIR(info.st_mode));
  EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace vrn
