#include <gtest/gtest.h>

#include "base/paths.h"
#include "scans/scan_upload.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono;

// A game folder and an account folder named in Latin-1, as an older Linux
// system may have made them: after a restart the settings still hold the
// pairing and the game folder, and the delivered scan is not sent again.
TEST(ScanUploadLinux, ANameThatIsNotUtf8IsSentOnceAcrossARestart) {
  test::AppFixture first;
  first.service.replyJson("POST", "/api/v1/scans", "{}");
  const std::string game = pathToUtf8(first.dir / "J\xf6rg's game");
  const fs::path file =
      first.dir.write("J\xf6rg's game/_forever_/WTF/Account/K\xe4the/SavedVariables/Varnhold.lua", "A = 1");
  test::setModificationTime(file, system_clock::now() - minutes(1));
  first.connect("k1");
  first.app->SetWoW(game);
  EXPECT_EQ(SendChanged(*first.app, false), 1);

  auto restarted = first.restart();
  EXPECT_TRUE(restarted->Connected());
  EXPECT_EQ(restarted->WoW(), game);
  EXPECT_EQ(SendChanged(*restarted, false), 0);
  EXPECT_EQ(first.service.requestCount(), 1u);
}

}  // namespace
}  // namespace vrn
