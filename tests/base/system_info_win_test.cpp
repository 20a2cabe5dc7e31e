#include <gtest/gtest.h>
#include <windows.h>

#include <cstdio>

#include "base/environment.h"
#include "base/system_info.h"

namespace vrn {
namespace {

// ntdll's own answer, looked up here apart from the code under test.
const char* wineVersion() {
  const auto function = reinterpret_cast<const char*(__cdecl*)()>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version")));
  return function ? function() : nullptr;
}

// The true Windows version, and under Wine (where the tests of this build
// run: scripts/wine-run sets WINEPREFIX) the Wine version and its host.
TEST(SystemInfoWin, NamesWindowsAndTheWineItRunsUnder) {
  const SystemInfo info = systemInfo();
  EXPECT_TRUE(info.name.starts_with("Windows ")) << info.name;
  EXPECT_NE(info.name, "Windows") << "RtlGetVersion answered";
  EXPECT_TRUE(info.kernel.empty());
  const char* wine = wineVersion();
  EXPECT_EQ(info.wine, wine != nullptr ? wine : "");
  if (!getEnv("WINEPREFIX")) return;
  // Run under Wine, as scripts/wine-run runs this build's tests.
  ASSERT_NE(wine, nullptr);
  ASSERT_FALSE(info.wine.empty());
  EXPECT_TRUE(info.wine[0] >= '0' && info.wine[0] <= '9') << info.wine;
  EXPECT_TRUE(info.wineHost.starts_with("Linux ")) << info.wineHost;
  std::printf("systemInfo under Wine: %s, Wine %s on %s\n", info.name.c_str(), info.wine.c_str(),
              info.wineHost.c_str());
}

}  // namespace
}  // namespace vrn
