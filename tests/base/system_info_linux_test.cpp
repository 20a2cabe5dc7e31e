#include <gtest/gtest.h>
#include <sys/utsname.h>

#include <fstream>
#include <sstream>

#include "base/system_info.h"

namespace vrn {
namespace {

// The running system as its own files and uname(2) name it; never Wine.
TEST(SystemInfoLinux, NamesTheDistributionAndTheKernel) {
  const SystemInfo info = systemInfo();
  std::string expected = "Linux";
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    std::ifstream in(file);
    if (!in) continue;
    std::ostringstream text;
    text << in.rdbuf();
    if (const std::string name = osReleaseName(text.str()); !name.empty()) expected = name;
    break;
  }
  EXPECT_EQ(info.name, expected);
  utsname names{};
  ASSERT_EQ(uname(&names), 0);
  EXPECT_EQ(info.kernel, names.release);
  EXPECT_TRUE(info.wine.empty());
  EXPECT_TRUE(info.wineHost.empty());
}

}  // namespace
}  // namespace vrn
