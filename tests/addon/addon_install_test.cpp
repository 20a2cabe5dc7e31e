/*
 * Drives InstallAddon end to end: a scripted service hands out archives built in memory, the
 * install runs against a sandboxed game folder, and the outcome is read back as a snapshot of the
 * files in the sandbox. Each test states which archive is served, then checks the returned version
 * or error, the files on disk, the lines told to the user and the announced update. A success
 * clears the announced update and a failure leaves it, so the fixture offers one before every
 * test. Entries that break the naming rules are skipped quietly, while a damaged, ambiguous or
 * oversized archive is refused as a whole with nothing written.
 */
#include "addon/addon_install.h"

#include <gtest/gtest.h>

#include <map>

#include "addon/addon_data.h"
#include "tests/addon/zip_fixture.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using test::buildZip;
using test::FixtureEntry;

// The lines end in CR LF, yet the version InstallAddon returns is expected to be exactly "2.1.0",
// so the carriage return must not end up in it.
constexpr const char* kToc = "## Interface: 11500\r\n## Version: 2.1.0\r\n";
// 8 MiB, or 8388608 bytes, for one unpacked file. A file of exactly this size is installed; one a
// byte larger is skipped without failing the install.
constexpr std::size_t kEntryLimit = 8u << 20;
// The version file counts towards this: 1000 files in all install, 1001 are refused.
constexpr int kFileLimit = 1000;

// An archive of this many empty files beside the version file.
std::string emptyFiles(int count) {
  // The version file comes on top of the count, so emptyFiles(999) holds 1000 files and
  // emptyFiles(1000) holds 1001.
  std::vector<FixtureEntry> entries{{.name = "Varnhold/Varnhold.toc", .data = kToc}};
  for (int i = 0; i < count; ++i) entries.push_back({.name = "Varnhold/E" + std::to_string(i), .data = ""});
  return buildZip(entries);
}

class AddonInstall : public test::AppTest {
 protected:
  // Only the path is built here. No folder is created, so tests can check whether the install made
  // one.
  fs::path addon = dir / "game/_forever_/Interface/AddOns/Varnhold";

  void SetUp() override {
    // Without an offer, addonUpdate() could not tell an install that cleared the update from one
    // that never touched it.
    app->OfferAddon("2.1.0");
    useGameFolder();
  }

  // A later call replaces the archive, which lets one test install twice in a row.
  void serve(std::string archive) { service.reply("GET", "/addon/Varnhold.zip", 200, std::move(archive)); }
  // Empty when no update is announced.
  std::string addonUpdate() const { return app->Updates().addon; }

  // Every file under the sandbox, by path relative to it, with its content
  // (large files by their size).
  std::map<std::string, std::string> files() const {
    // Taking in the whole sandbox rather than the addon folder also catches a file that landed
    // beside or above that folder. Files over 4096 bytes are compared by size alone, which keeps
    // megabytes out of a failure message.
    std::map<std::string, std::string> out;
    for (const auto& item : fs::recursive_directory_iterator(dir.path())) {
      // Folders are passed over, so an empty folder left behind does not show in the result and
      // needs its own check.
      if (!item.is_regular_file()) continue;
      // The generic form has forward slashes on every system, matching the keys the tests build
      // from kAddon.
      const std::string name = fs::relative(item.path(), dir.path()).generic_string();
      out[name] =
          item.file_size() > 4096 ? "<" + std::to_string(item.file_size()) + " bytes>" : test::readFile(item.path());
    }
    return out;
  }
};

// Relative to the sandbox and ending in a slash, so that a file name appended to it gives both a
// path for dir.write and a key of files().
const std::string kAddon = "game/_forever_/Interface/AddOns/Varnhold/";

TEST_F(AddonInstall, WritesOnlyPlainFilesDirectlyUnderTheTopFolder) {
  // The upper 16 bits of the attributes hold a Unix mode, here a directory's 040755, and 0x10 is
  // the DOS directory bit. The entry "Varnhold/Folder" carries only the DOS bit and no slash at
  // its end, and must still be taken for a folder instead of an empty file.
  serve(buildZip({
      {.name = "Varnhold/", .data = "", .attributes = 040755u << 16 | 0x10},
      {.name = "Varnhold/Varnhold.toc", .data = kToc},
      {.name = "Varnhold/Core.lua", .data = "core", .deflate = false},
      {.name = "Varnhold/Big.lua", .data = std::string(kEntryLimit, 'b')},
      {.name = "Varnhold/TooBig.lua", .data = std::string(kEntryLimit + 1, 'b')},
      {.name = "Varnhold/.hidden", .data = "x"},
      {.name = "Varnhold/sub/file.lua", .data = "x"},
      {.name = "Varnhold/Folder", .data = "", .attributes = 0x10},
      {.name = "Varnhold/../evil.lua", .data = "x"},
      {.name = "../evil.lua", .data = "x"},
      {.name = "/evil.lua", .data = "x"},
      {.name = "Varnhold\\evil.lua", .data = "x"},
      {.name = "Varnhold/..\\evil.lua", .data = "x"},
      {.name = "C:evil.lua", .data = "x"},
      {.name = "Varnhold/C:evil.lua", .data = "x"},
      {.name = "Varnhold/_evil.lua", .data = "x"},
      {.name = "varnhold/evil.lua", .data = "x"},
      {.name = "Other/evil.lua", .data = "x"},
      // Skipped by the rules before anything is read, so its encryption
      // does not matter.
      {.name = "Varnhold/sub/secret.lua", .data = "x", .flags = 0x0001},
  }));

  const auto installed = InstallAddon(*app);
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  EXPECT_EQ(installed.value(), "2.1.0");
  // The comparison is exact: any skipped entry that reached the disk inside the sandbox would
  // appear as an extra key.
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{kAddon + "Varnhold.toc", kToc},
                                                         {kAddon + "Core.lua", "core"},
                                                         {kAddon + "Big.lua", "<8388608 bytes>"}}));
  EXPECT_EQ(lines, std::vector<std::string>{"Addon 2.1.0 installed"});
  EXPECT_EQ(addonUpdate(), "");

  const auto request = service.lastRequest();
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.target, "/addon/Varnhold.zip");
  // The archive is fetched without the account's key.
  EXPECT_FALSE(request.header("Authorization").has_value());
  EXPECT_TRUE(request.header("User-Agent").value_or("").starts_with("VRN-Companion/"));
}

TEST_F(AddonInstall, ProgramWrittenFilesKeepTheProgramsContent) {
  dir.write(kAddon + "Plan.lua", "the account's plan");
  dir.write(kAddon + "OldModule.lua", "from an older version");
  serve(buildZip({{.name = "Varnhold/Varnhold.toc", .data = kToc},
                  {.name = "Varnhold/Plan.lua", .data = "archive plan"},
                  {.name = "Varnhold/Companion.lua", .data = "archive note"}}));
  ASSERT_TRUE(InstallAddon(*app).ok());
  // Three rules meet here: a Plan.lua already present keeps its content, a missing Companion.lua
  // is filled from the archive, and a file the archive does not list stays where it is.
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{kAddon + "Varnhold.toc", kToc},
                                                         {kAddon + "Plan.lua", "the account's plan"},
                                                         {kAddon + "Companion.lua", "archive note"},
                                                         {kAddon + "OldModule.lua", "from an older version"}}));

  // Only program-written files, all present: nothing to install.
  serve(buildZip({{.name = "Varnhold/Plan.lua", .data = "archive plan"},
                  {.name = "Varnhold/Companion.lua", .data = "newer note"}}));
  const auto again = InstallAddon(*app);
  ASSERT_FALSE(again.ok());
  // Files held back because they already exist do not count as installed, so this ends in the same
  // error as an archive with no usable entry.
  EXPECT_EQ(again.error().message(), "the archive held no addon files");
  EXPECT_EQ(test::readFile(addon / "Companion.lua"), "archive note");
}

TEST_F(AddonInstall, FailuresLeaveTheAddonAndTheAnnouncedUpdate) {
  // Also the source of the truncated case: losing 10 bytes leaves the 22-byte end record
  // incomplete, and without that record the directory cannot be found.
  const std::string good = buildZip({{.name = "Varnhold/Varnhold.toc", .data = kToc}});
  const std::string big(1u << 20, 'z');
  // Stored, not deflated, so its local header and data can sit byte for byte inside Outer.lua.
  // They start at offset 50 there: 30 bytes of fixed header, 18 of name and the 2 dashes.
  const FixtureEntry inner{.name = "Varnhold/Inner.lua", .data = "inner", .deflate = false};
  // Two threads share the files. The slow damaged file comes first and the
  // quick one right after it: the first in the archive's order is named,
  // whichever thread met its fault first.
  std::vector<FixtureEntry> twoDamaged{{.name = "Varnhold/Varnhold.toc", .data = kToc}};
  for (int i = 0; i < 40; ++i) {
    twoDamaged.push_back({.name = "Varnhold/F" + std::to_string(i) + ".lua", .data = std::string(20000, 'f')});
  }
  // The version file is at index 0, so these two take the places of F19.lua and F20.lua. A wrong
  // CRC shows only after all 4 MiB are unpacked, whereas the neighbour passes its declared 1000
  // bytes almost at once, so its fault is likely to be met first.
  twoDamaged[20] = {.name = "Varnhold/Slow.lua", .data = std::string(4u << 20, 's'), .crc = 7};
  twoDamaged[21] = {.name = "Varnhold/Quick.lua", .data = std::string(100000, 'q'), .size = 1000};
  // Each file is exactly at the limit for one file, so only the check on their sum can refuse
  // them. With about 100 KB of archive the sum may reach some 10 MiB, and these declare 96 MiB.
  std::vector<FixtureEntry> zeros;
  for (int i = 0; i < 12; ++i)
    zeros.push_back({.name = "Varnhold/Zeros" + std::to_string(i) + ".bin", .data = std::string(kEntryLimit, '\0')});
  // The label in what is printed with every failed check, because all cases run through the same
  // loop.
  const struct {
    const char* what;
    int status;
    std::string body;
    std::string error;
  } cases[] = {
      {"not found", 404, "", "the site answered HTTP 404"},
      {"html page", 200, "<!DOCTYPE html><html><body>Maintenance</body></html>",
       "the download is not an addon archive"},
      {"truncated archive", 200, good.substr(0, good.size() - 10), "the download is not an addon archive"},
      // 21 MiB stored: cut at 20 MiB, the central directory is gone.
      {"cut at 20 MiB", 200,
       buildZip({{.name = "Varnhold/Big.lua", .data = std::string(21u << 20, 'z'), .deflate = false}}),
       "the download is not an addon archive"},
      {"another top folder", 200, buildZip({{.name = "Other/Varnhold.toc", .data = kToc}}),
       "the archive held no addon files"},
      {"only sub-folders", 200, buildZip({{.name = "Varnhold/Libs/Lib.lua", .data = "x"}}),
       "the archive held no addon files"},
      {"encrypted entry", 200,
       buildZip({{.name = "Varnhold/Varnhold.toc", .data = kToc},
                 {.name = "Varnhold/Core.lua", .data = "x", .flags = 0x0001}}),
       "the archive entry Varnhold/Core.lua is encrypted"},
      // The first file is complete and verified, the second lies about its
      // content: neither may reach the folder.
      {"crc mismatch after a good file", 200,
       buildZip(
           {{.name = "Varnhold/Varnhold.toc", .data = kToc}, {.name = "Varnhold/Core.lua", .data = "x", .crc = 7}}),
       "the archive entry Varnhold/Core.lua fails its CRC-32 check"},
      {"declared size smaller than the data", 200,
       buildZip({{.name = "Varnhold/Varnhold.toc", .data = kToc},
                 {.name = "Varnhold/Core.lua", .data = std::string(100000, 'c'), .size = 1000}}),
       "the archive entry Varnhold/Core.lua is larger than its declared size"},
      // One 1 MiB entry listed three times by a few bytes of directory.
      {"records sharing one entry", 200,
       buildZip({{.name = "Varnhold/Big.lua", .data = big},
                 {.name = "Varnhold/Big.lua", .data = big, .localOffset = 0, .directoryOnly = true},
                 {.name = "Varnhold/Big.lua", .data = big, .localOffset = 0, .directoryOnly = true}}),
       "the download is not an addon archive"},
      {"an entry inside another's data", 200,
       buildZip({{.name = "Varnhold/Outer.lua", .data = "--" + test::localPart(inner), .deflate = false},
                 {.name = inner.name,
                  .data = inner.data,
                  .deflate = false,
                  .localOffset = 30 + std::string("Varnhold/Outer.lua").size() + 2,
                  .directoryOnly = true}}),
       "the download is not an addon archive"},
      {"one file twice", 200,
       buildZip({{.name = "Varnhold/Core.lua", .data = "a"}, {.name = "Varnhold/Core.lua", .data = "b"}}),
       "the archive lists Varnhold/Core.lua twice"},
      {"one file in two spellings", 200,
       buildZip({{.name = "Varnhold/Core.lua", .data = "a"}, {.name = "Varnhold/core.LUA", .data = "b"}}),
       "the archive lists Varnhold/core.LUA twice"},
      {"a program-written file in two spellings", 200,
       buildZip({{.name = "Varnhold/Plan.lua", .data = "a"}, {.name = "Varnhold/PLAN.lua", .data = "b"}}),
       "the archive lists Varnhold/PLAN.lua twice"},
      {"two damaged files among good ones", 200, buildZip(twoDamaged),
       "the archive entry Varnhold/Slow.lua fails its CRC-32 check"},
      // 96 MiB of zeros from an archive of about 100 KB.
      {"files too large together for the archive's size", 200, buildZip(zeros),
       "the archive's files are too large together"},
      // Files are never removed from the folder: an archive of empty files
      // would leave every one of them there for good.
      {"more files than an addon has", 200, emptyFiles(kFileLimit), "the archive holds too many files"},
  };
  // Over an installed addon, and where none is installed: no folder is made
  // for an archive that writes nothing.
  for (const bool installed : {true, false}) {
    if (installed) {
      // An older version file with other content than kToc, so even a partial install would change
      // the snapshot.
      dir.write(kAddon + "Varnhold.toc", "## Version: 1.0.0\n");
    } else {
      // Only Interface goes. The _forever_ folder must stay, or the install would stop at the
      // missing game folder before looking at any archive.
      fs::remove_all(gameFolder / "_forever_/Interface");
    }
    // One snapshot serves all cases, since each has to leave the files as it found them and
    // nothing is reset in between.
    const auto before = files();
    for (const auto& c : cases) {
      service.reply("GET", "/addon/Varnhold.zip", c.status, c.body);
      const auto result = InstallAddon(*app);
      ASSERT_FALSE(result.ok()) << c.what;
      EXPECT_EQ(result.error().message(), c.error) << c.what;
      EXPECT_EQ(files(), before) << c.what;
      // A folder created and left empty would pass the comparison of files, hence the direct look.
      if (!installed) {
        EXPECT_FALSE(fs::exists(gameFolder / "_forever_/Interface")) << c.what;
      }
      EXPECT_EQ(addonUpdate(), "2.1.0") << c.what;
      // The lines are not cleared between cases, so one message would fail this check for the
      // cases after it too.
      EXPECT_TRUE(lines.empty()) << c.what;
    }
  }
}

TEST_F(AddonInstall, NeedsAGameFolderBeforeAnyRequest) {
  // An empty path and a folder that was never created give the same error.
  for (const fs::path& folder : {fs::path(), dir / "elsewhere"}) {
    setGameFolder(folder);
    const auto installed = InstallAddon(*app);
    ASSERT_FALSE(installed.ok());
    EXPECT_EQ(installed.error().message(), "the World of Warcraft folder is not set");
  }
  // A file named _forever_ is not the game's folder.
  dir.write("file-game/_forever_", "");
  setGameFolder(dir / "file-game");
  EXPECT_FALSE(InstallAddon(*app).ok());
  // The count covers all three attempts above, so the folder is checked before the download
  // starts.
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(AddonInstall, ATocWithoutAVersionGivesAnEmptyVersion) {
  // The key is matched by case: "## version: 3" is not taken for a version. The install still
  // succeeds and clears the update, and the empty version leaves two spaces in the message.
  serve(buildZip({{.name = "Varnhold/Varnhold.toc", .data = "## Title: Varnhold\n## version: 3\n"}}));
  const auto installed = InstallAddon(*app);
  ASSERT_TRUE(installed.ok());
  EXPECT_EQ(installed.value(), "");
  EXPECT_EQ(lines, std::vector<std::string>{"Addon  installed"});
  EXPECT_EQ(addonUpdate(), "");
}

TEST_F(AddonInstall, TheFilesTogetherMayDeclareOneFullEntryAndSixteenTimesTheArchive) {
  // An 8 MiB file of zeros beside one of 16 times the archive's size, and
  // one byte more; the archive's comment sets its size.
  constexpr std::size_t kArchiveSize = 50'000;
  // Builds the archive twice, first to measure it and then with a comment that fills it up to
  // 50000 bytes. The bare archive must be smaller than that or the subtraction would wrap round,
  // and the comment must stay below the 65535 bytes a ZIP comment can have.
  const auto archiveWith = [](std::size_t more) {
    const std::vector<FixtureEntry> entries{{.name = "Varnhold/Big.lua", .data = std::string(kEntryLimit, '\0')},
                                            {.name = "Varnhold/More.lua", .data = std::string(more, '\0')}};
    return buildZip(entries, {.comment = std::string(kArchiveSize - buildZip(entries).size(), ' ')});
  };
  // The cap is 8388608 + 16 * 50000 = 9188608 bytes. More.lua may thus take 800000 bytes beside
  // the full Big.lua, and 800001 is too many.
  const std::string atTheCap = archiveWith(16 * kArchiveSize);
  const std::string past = archiveWith(16 * kArchiveSize + 1);
  // The cap follows from the archive's size, so both sizes are confirmed before the results mean
  // anything.
  ASSERT_EQ(atTheCap.size(), kArchiveSize);
  ASSERT_EQ(past.size(), kArchiveSize);

  // The refused archive goes first, while there is no addon folder yet, so the check below can
  // show that none was made.
  serve(past);
  const auto refused = InstallAddon(*app);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().message(), "the archive's files are too large together");
  EXPECT_FALSE(fs::exists(addon));

  serve(atTheCap);
  ASSERT_TRUE(InstallAddon(*app).ok());
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{kAddon + "Big.lua", "<8388608 bytes>"},
                                                         {kAddon + "More.lua", "<800000 bytes>"}}));
}

TEST_F(AddonInstall, AnArchiveMayHoldAThousandFiles) {
  serve(emptyFiles(kFileLimit - 1));
  const auto installed = InstallAddon(*app);
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  EXPECT_EQ(files().size(), static_cast<std::size_t>(kFileLimit));
}

TEST_F(AddonInstall, NamesAreComparedAsWindowsComparesThem) {
  // The game runs on Windows (or under Wine, which folds names the same
  // way): a name in other letters, or with dots at its end, is the same
  // file, and a device's name opens the device (COM0 is no device).
  dir.write(kAddon + "Plan.lua", "the account's plan");
  dir.write(kAddon + "Shared.lua", "the market's data");
  std::vector<FixtureEntry> entries{{.name = "Varnhold/Varnhold.toc", .data = kToc}};
  // None of these may be written. Only the part before the first dot decides on a device, so
  // aux.tar.gz is refused like PRN. "Plan.lua." names the same file as "plan.lua", yet it is
  // skipped and does not fail the install as a duplicate.
  for (const char* name : {"plan.lua", "SHARED.LUA", "Core.lua.", "Plan.lua.", "CON", "nul.lua", "Com1.txt", "LPT9.lua",
                           "aux.tar.gz", "PRN"}) {
    entries.push_back({.name = std::string("Varnhold/") + name, .data = "refused"});
  }
  // Near misses that are ordinary files: longer words, a two-digit port, another extension. Each
  // holds its own name as content, so the result shows which entry a file came from, as with
  // Companion.lua holding "companion.lua".
  for (const char* name : {"companion.lua", "CONSOLE.lua", "COM10.lua", "COM0.lua", "Auxiliary.lua", "Plan.lua.bak"}) {
    entries.push_back({.name = std::string("Varnhold/") + name, .data = name});
  }
  serve(buildZip(entries));
  const auto installed = InstallAddon(*app);
  ASSERT_TRUE(installed.ok()) << installed.error().message();
  // A program-written file that is missing is written under the program's
  // own spelling, so the program's next write replaces it on every system.
  EXPECT_EQ(files(), (std::map<std::string, std::string>{{kAddon + "Varnhold.toc", kToc},
                                                         {kAddon + "Plan.lua", "the account's plan"},
                                                         {kAddon + "Shared.lua", "the market's data"},
                                                         {kAddon + "Companion.lua", "companion.lua"},
                                                         {kAddon + "CONSOLE.lua", "CONSOLE.lua"},
                                                         {kAddon + "COM10.lua", "COM10.lua"},
                                                         {kAddon + "COM0.lua", "COM0.lua"},
                                                         {kAddon + "Auxiliary.lua", "Auxiliary.lua"},
                                                         {kAddon + "Plan.lua.bak", "Plan.lua.bak"}}));
}

}  // namespace
}  // namespace vrn
