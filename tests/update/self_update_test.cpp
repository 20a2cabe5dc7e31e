/*
 * Runs the replacement of the program file against a fake service and a temporary folder, and
 * checks what is left on disk. The path under test goes from the published digest through the
 * download, the size and digest checks, and the swap that moves the old program to ".old". A
 * refusal must leave the old program in place and no ".new" file beside it. CleanUpdate belongs to
 * the next start, when ".old" is no longer needed.
 */
#include "update/self_update.h"

#include <gtest/gtest.h>

#include "base/sha256.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh fixture, so each starts with "old program" at the same relative path,
// whatever an earlier test swapped in.
class ReplaceExecutableTest : public test::AppTest {
 protected:
  const fs::path exe = dir.write("bin/VRN-Companion.exe", "old program");
  const std::string newProgram = "new program bytes";
  ProgramRelease release{"99.0", ""};  // the digest is each test's

  // The bytes and the digest are given separately, so a test can make them disagree.
  void publish(const std::string& bytes, const std::string& digest) {
    service.reply("GET", "/companion/VRN-Companion.exe", 200, bytes);
    release.Hash = digest;
  }
  static std::string digestOf(const std::string& bytes) { return sha256Hex(bytes).value(); }
  // Appends to the file name with no separator: "VRN-Companion.exe" and ".old" give
  // "VRN-Companion.exe.old". Using /= would name a child of the program file instead.
  static fs::path beside(const fs::path& path, const char* suffix) { return fs::path(path) += suffix; }
  void expectUntouched() {
    EXPECT_EQ(test::readFile(exe), "old program");
    EXPECT_FALSE(fs::exists(beside(exe, ".new")));
  }
};

TEST_F(ReplaceExecutableTest, SwapsInTheProvenProgramAndKeepsTheOldOneBeside) {
  // Leftovers under both names must not stop an update or survive it: ".old" has to end up with
  // the program just replaced, and ".new" has to be gone.
  dir.write("bin/VRN-Companion.exe.old", "left from an earlier update");
  dir.write("bin/VRN-Companion.exe.new", "stale download");
  // Mode 0750 is unlikely to be what a new file gets by default, so a swap that did not copy the
  // mode would show. It is read back because a platform may keep only part of it.
  fs::permissions(exe, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
  const auto mode = fs::status(exe).permissions();
  publish(newProgram, digestOf(newProgram));

  ASSERT_TRUE(ReplaceExecutable(*app, release, exe).ok());
  EXPECT_EQ(test::readFile(exe), newProgram);
  EXPECT_EQ(test::readFile(beside(exe, ".old")), "old program");
  EXPECT_FALSE(fs::exists(beside(exe, ".new")));
  // The program is fetched without the account's credentials.
  EXPECT_FALSE(service.lastRequest().header("Authorization"));
  // Where the platform has modes, the new program keeps the old one's.
  EXPECT_EQ(fs::status(exe).permissions(), mode);

  // The next start clears what the swap left.
  CleanUpdate(exe);
  EXPECT_FALSE(fs::exists(beside(exe, ".old")));
  EXPECT_EQ(test::readFile(exe), newProgram);
  CleanUpdate(exe);  // nothing left to remove: nothing happens
}

TEST_F(ReplaceExecutableTest, RefusalsLeaveTheProgramUntouched) {
  struct Case {
    const char* what;
    int status;
    std::string digest;
    const char* error;
  };
  const std::string right = digestOf(newProgram);
  std::string upper = right;
  // toupper is undefined for negative values, hence the cast to unsigned char. The case shows that
  // digests are compared exactly, letter case included.
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const Case cases[] = {
      {"another file's digest", 200, digestOf("something else"), "the download is damaged"},
      {"an upper-case digest", 200, upper, "the download is damaged"},
      {"not found", 404, right, "the site answered HTTP 404"},
  };
  for (const Case& c : cases) {
    // The right bytes are served every time, so only the digest or the status can be the reason
    // for a refusal. With 404 the digest matches too, and the status alone must stop it.
    service.reply("GET", "/companion/VRN-Companion.exe", c.status, newProgram);
    release.Hash = c.digest;
    const Status result = ReplaceExecutable(*app, release, exe);
    ASSERT_FALSE(result.ok()) << c.what;
    EXPECT_EQ(result.error().message(), c.error) << c.what;
    expectUntouched();
  }
}

TEST_F(ReplaceExecutableTest, WithoutAPublishedDigestNothingIsDownloaded) {
  publish(newProgram, "");
  const Status result = ReplaceExecutable(*app, release, exe);
  ASSERT_FALSE(result.ok());
  EXPECT_EQ(result.error().message(), "the site did not say what the new version should look like");
  // The file on offer is good, and still no request is made: the missing digest is noticed before
  // the download.
  EXPECT_EQ(service.requestCount(), 0u);
  expectUntouched();
}

TEST_F(ReplaceExecutableTest, ADownloadPastTheLimitIsDamagedEvenWhenItsFirst64MiBMatch) {
  const std::string whole(kProgramFileLimit, 'x');
  release.Hash = digestOf(whole);
  // One byte more than the limit. The first kProgramFileLimit bytes have exactly the published
  // digest, so a download that was cut there and then only hashed would pass; the excess itself
  // must be refused.
  service.hugeBody("GET", "/companion/VRN-Companion.exe", kProgramFileLimit + 1);
  const Status cut = ReplaceExecutable(*app, release, exe);
  ASSERT_FALSE(cut.ok());
  EXPECT_EQ(cut.error().message(), "the download is damaged");
  expectUntouched();

  // Exactly at the limit the program is taken.
  service.hugeBody("GET", "/companion/VRN-Companion.exe", kProgramFileLimit);
  ASSERT_TRUE(ReplaceExecutable(*app, release, exe).ok());
  EXPECT_EQ(fs::file_size(exe), kProgramFileLimit);
}

TEST_F(ReplaceExecutableTest, AFailedRenameRemovesTheDownloadAndKeepsTheProgram) {
  // A folder that is not empty stands where the old program must go.
  dir.write("bin/VRN-Companion.exe.old/keep", "x");
  // The digest is right, so the download passes its check and the failure comes from the rename: a
  // file cannot take the place of a folder that has something in it.
  publish(newProgram, digestOf(newProgram));
  EXPECT_FALSE(ReplaceExecutable(*app, release, exe).ok());
  expectUntouched();
}

}  // namespace
}  // namespace vrn
