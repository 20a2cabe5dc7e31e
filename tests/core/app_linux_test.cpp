#include <sys/stat.h>

#include <gtest/gtest.h>

#include "core/app.h"
#include "tests/support/sandbox.h"

namespace vrn {
namespace {

TEST(AppPermissions, SettingsFolderIsPrivateAndFileIsOwnerOnly) {
  test::Sandbox dir;
  auto app = NewApp("https://example.test", dir / "cfg/VRN/config.json");
  app->SetAuto(false);
  struct stat folder{}, file{};
  ASSERT_EQ(::stat((dir / "cfg/VRN").c_str(), &folder), 0);
  ASSERT_EQ(::stat((dir / "cfg/VRN/config.json").c_str(), &file), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(file.st_mode & 0777, 0600u);
}

}  // namespace
}  // namespace vrn
