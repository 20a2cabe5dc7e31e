#include "update/self_update.h"

#include <gtest/gtest.h>

#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

// The service publishes only the Windows program: the Linux program never
// swaps that file over itself.
TEST(SelfUpdate, RefusesWithoutDownloadingWhereTheProgramIsUpdatedByItsPackage) {
  EXPECT_FALSE(programUpdatesItself());
  test::AppFixture fixture;
  const Status result = SelfUpdate(*fixture.app, {"99.0", "00"}, fixture.dir.write("vrn-companion", "program"));
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "this build is updated through its package");
  EXPECT_EQ(fixture.service.requestCount(), 0u);
}

}  // namespace
}  // namespace vrn
