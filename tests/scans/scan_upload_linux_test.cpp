#include <gtest/gtest.h>

#include "base/paths.h"
#include "core/app.h"
#include "scans/scan_upload.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/net/fake_service.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A game folder and an account folder named in Latin-1, as an older Linux
// system may have made them: after a restart the settings still hold the
// pairing and the game folder, and the delivered scan is not sent again.
TEST(ScanUploadLinux, ANameThatIsNotUtf8IsSentOnceAcrossARestart) {
  test::IsolatedHome home;
  test::Sandbox dir;
  test::FakeService service;
  service.replyJson("POST", "/api/v1/scans", "{}");
  const std::string game = pathToUtf8(dir / "J\xf6rg's game");
  const fs::path file = dir.write("J\xf6rg's game/_forever_/WTF/Account/K\xe4the/SavedVariables/Varnhold.lua", "x");
  test::setModificationTime(file, system_clock::now() - minutes(1));
  const fs::path settings = dir / "VRN/config.json";
  auto first = NewApp(service.url(), settings);
  {
    MutexLock lock(first->mu);
    first->cfg.Key = "k1";
  }
  first->SetWoW(game);
  EXPECT_EQ(SendChanged(*first, false), 1);

  auto restarted = NewApp(service.url(), settings);
  EXPECT_TRUE(restarted->Connected());
  EXPECT_EQ(restarted->WoW(), game);
  EXPECT_EQ(SendChanged(*restarted, false), 0);
  EXPECT_EQ(service.requestCount(), 1u);
}

}  // namespace
}  // namespace vrn
