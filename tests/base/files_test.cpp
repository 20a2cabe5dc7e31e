#include "base/files.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

TEST(ListFolder, NamesEveryEntryWithItsKindFromTheListing) {
  test::Sandbox dir;
  dir.write("accounts/ACCOUNT1/SavedVariables/Varnhold.lua", "1");
  dir.write("accounts/notes.txt", "not an account");
  fs::create_directories(dir / "accounts/ÄCCOUNT2");

  std::vector<FolderEntry> entries = listFolder(dir / "accounts");
  std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].name, fs::path("ACCOUNT1"));
  EXPECT_TRUE(entries[0].isFolder);
  EXPECT_EQ(entries[1].name, fs::path("notes.txt"));
  EXPECT_FALSE(entries[1].isFolder);
  EXPECT_EQ(entries[2].name, fs::path(u8"ÄCCOUNT2"));
  EXPECT_TRUE(entries[2].isFolder);

  EXPECT_TRUE(listFolder(dir / "missing").empty());
  EXPECT_TRUE(listFolder(dir / "accounts/notes.txt").empty());
}

// A file arrives whole and in order, a block at a time, and read whole it
// is cut at the limit, also when it is large enough for the block it is
// read into to be backed by large pages. A reader that has seen enough stops
// the reading.
TEST(ReadFile, ComesInBlocksThatMakeTheWholeFileUpToTheLimit) {
  test::Sandbox dir;
  std::string bytes((5u << 20) + 12345, '\0');
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 2654435761u >> 13);
  dir.write("plan.lua", bytes);

  std::string joined;
  int pieces = 0;
  const auto collect = [&](std::string_view piece) {
    joined.append(piece);
    ++pieces;
    return true;
  };
  ASSERT_TRUE(readFileInPieces(dir / "plan.lua", collect).ok());
  EXPECT_TRUE(joined == bytes);
  EXPECT_GT(pieces, 1);
  for (const std::uintmax_t limit : {std::uintmax_t(-1), std::uintmax_t{bytes.size()}, std::uintmax_t{3u << 20} + 7,
                                     std::uintmax_t{100}, std::uintmax_t{0}}) {
    const auto read = readWholeFile(dir / "plan.lua", limit);
    ASSERT_TRUE(read.ok()) << read.error().message();
    EXPECT_TRUE(read.value() == bytes.substr(0, std::min<std::uintmax_t>(limit, bytes.size())))
        << "limit " << limit << ": read " << read.value().size() << " bytes";
  }

  pieces = 0;
  ASSERT_TRUE(readFileInPieces(dir / "plan.lua", [&](std::string_view) { return ++pieces < 1; }).ok());
  EXPECT_EQ(pieces, 1);

  EXPECT_FALSE(readFileInPieces(dir / "missing.lua", collect).ok());
  const Status folder = readFileInPieces(dir.path(), collect);
  ASSERT_FALSE(folder.ok());
  EXPECT_TRUE(folder.error().message().starts_with("is a folder: ")) << folder.error().message();
}

std::vector<std::string> namesIn(const fs::path& folder) {
  std::vector<std::string> names;
  for (const FolderEntry& entry : listFolder(folder)) names.push_back(entry.name.string());
  std::sort(names.begin(), names.end());
  return names;
}

// A crash after the new bytes are complete and before the rename leaves the
// old file as it was; only the temporary file, which the next start clears,
// holds the new bytes.
TEST(AtomicWrite, ACrashBeforeTheRenameLeavesTheOldFileIntact) {
  test::Sandbox dir;
  dir.write("VRN/config.json", "old");
  struct Crash {};
  EXPECT_THROW((void)writeFileAtomic(dir / "VRN/config.json", "new", {.beforeReplace = [] { throw Crash{}; }}), Crash);
  EXPECT_EQ(test::readFile(dir / "VRN/config.json"), "old");
  const std::vector<std::string> names = namesIn(dir / "VRN");
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0], "config.json");
  EXPECT_TRUE(temporaryFileProcess(names[1]).has_value()) << names[1];
  EXPECT_EQ(test::readFile(dir / "VRN" / names[1]), "new");
}

// A process killed during a save leaves its temporary file behind; the next
// start removes those of processes that no longer run, and nothing else.
TEST(StaleTemporaryFiles, OnlyThoseOfProcessesThatNoLongerRunAreRemoved) {
  test::Sandbox dir;
  // No process has this id: above Linux's largest and never given out on
  // Windows.
  const std::string dead = "2147483644";
  const std::vector<std::string> removed = {
      "config.json." + dead + "-0.tmp",
      "Varnhold-20250315-140400.lua." + dead + "-12.tmp",
  };
  const std::vector<std::string> kept = {
      "config.json",
      "notes.tmp",
      "config.json.12ab-0.tmp",
      "config.json." + dead + "-.tmp",
      "config.json." + dead + ".tmp",
      "." + dead + "-0.tmp",
      "config.json." + dead + "-0.tmp.bak",
      "config.json.99999999999-0.tmp",  // no process id
  };
  for (const auto& name : removed) dir.write("VRN/" + name, "half");
  for (const auto& name : kept) dir.write("VRN/" + name, "keep");
  fs::create_directories(dir / "VRN" / ("folder." + dead + "-1.tmp"));

  // A save of this process runs while the clean-up looks: its temporary
  // file carries this process's id and stays, and the save completes.
  std::optional<unsigned long> ownId;
  int removedCount = -1;
  ASSERT_TRUE(writeFileAtomic(dir / "VRN/config.json", "new",
                              {.beforeReplace =
                                   [&] {
                                     for (const FolderEntry& entry : listFolder(dir / "VRN")) {
                                       const std::string name = entry.name.string();
                                       if (name.starts_with("config.json.") &&
                                           !name.starts_with("config.json." + dead) && temporaryFileProcess(name)) {
                                         ownId = temporaryFileProcess(name);
                                       }
                                     }
                                     removedCount = removeStaleTemporaryFiles(dir / "VRN");
                                   }})
                  .ok());
  ASSERT_TRUE(ownId.has_value()) << "the save's temporary name carries the pattern";
  EXPECT_TRUE(processRuns(*ownId));
  EXPECT_EQ(removedCount, 2);
  EXPECT_EQ(test::readFile(dir / "VRN/config.json"), "new");
  for (const auto& name : removed) EXPECT_FALSE(fs::exists(dir / "VRN" / name)) << name;
  for (const auto& name : kept) EXPECT_TRUE(fs::exists(dir / "VRN" / name)) << name;
  EXPECT_TRUE(fs::is_directory(dir / "VRN" / ("folder." + dead + "-1.tmp")));
  EXPECT_EQ(removeStaleTemporaryFiles(dir / "missing"), 0);
}

// The open file is what is checked: a folder is never read, and when asked
// for a file of its own, a link or a file with a second name is refused.
TEST(ReadableFile, TakesOnlyARegularFileAndWhenAskedOneOfItsOwn) {
  test::Sandbox dir;
  const fs::path own = dir.write("copies/own.lua", "own bytes");
  dir.write("elsewhere.lua", "another file");
  fs::create_hard_link(dir / "elsewhere.lua", dir / "copies/second-name.lua");
  std::error_code ec;
  fs::create_symlink(dir / "elsewhere.lua", dir / "copies/link.lua", ec);
  const bool linked = !ec;
  constexpr ReadOptions kOwn{.refuseLink = true, .singleName = true};
  struct Case {
    fs::path path;
    ReadOptions options;
    std::string expected;  // the bytes, or the error's start
  };
  std::vector<Case> cases = {
      {own, kOwn, "own bytes"},
      {dir / "copies/second-name.lua", {}, "another file"},
      {dir / "copies/second-name.lua", kOwn, "has other names (a hard link): "},
      {dir / "copies", {}, "is a folder: "},
  };
  if (linked) {
    cases.push_back({dir / "copies/link.lua", {}, "another file"});
    cases.push_back({dir / "copies/link.lua", kOwn, "is a link: "});
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.string());
    Result<ReadableFile> file = ReadableFile::open(c.path, c.options);
    const Result<std::string> bytes = file.ok() ? readWholeFile(file.value()) : Result<std::string>(file.error());
    EXPECT_TRUE(bytes.ok() ? bytes.value() == c.expected : bytes.error().message().starts_with(c.expected))
        << (bytes.ok() ? bytes.value() : bytes.error().message());
  }
  Result<ReadableFile> file = ReadableFile::open(own);
  ASSERT_TRUE(file.ok());
  EXPECT_EQ(file.value().size(), 9u);
  EXPECT_EQ(file.value().modifiedNs(), fileInfo(own).value().modifiedNs);
}

}  // namespace
}  // namespace vrn
