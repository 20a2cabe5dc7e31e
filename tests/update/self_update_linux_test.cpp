#include "update/self_update.h"

#include <gtest/gtest.h>

#include "tests/support/base/sandbox.h"
#include "tests/support/net/fake_service.h"

namespace vrn {
namespace {

// The service publishes only the Windows program: the Linux program never
// swaps that file over itself.
TEST(SelfUpdate, RefusesWithoutDownloadingWhereTheProgramIsUpdatedByItsPackage) {
  EXPECT_FALSE(programUpdatesItself());
  test::Sandbox dir;
  test::FakeService service;
  auto app = NewApp(service.url(), dir / "VRN/config.json");
  const Status result = SelfUpdate(*app, {"99.0", "00"}, dir.write("vrn-companion", "program"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "this build is updated through its package");
  EXPECT_EQ(service.requestCount(), 0u);
}

}  // namespace
}  // namespace vrn
