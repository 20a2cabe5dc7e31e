/*
 * Builds archives in memory with buildZip, reads a few more from data files, and checks what
 * ZipReader makes of them. Two levels of failure are kept apart. open() refuses a whole archive
 * whose end record, directory or entry ranges do not hold together, while a fault within one entry
 * shows when that entry is read and leaves its neighbours readable. read() returns an entry's
 * content whole and extract() hands it to a callback in pieces, both under a byte limit that the
 * caller gives.
 */
#include "addon/zip_reader.h"

#include <gtest/gtest.h>

#include <map>

#include "base/files.h"
#include "base/paths.h"
#include "tests/addon/zip_fixture.h"

namespace vrn {
namespace {

using test::buildZip;
using test::FixtureEntry;
using test::FixtureOptions;

// 8 MiB, or 8,388,608 bytes. The limit test builds its entries from this value, one exactly this
// long and one a byte longer.
constexpr std::uint64_t kLimit = 8u << 20;

// Gives the same bytes for the same size, so a test can call it again to get the packed length of
// an entry. The numbers run 0, 919, 838 and so on, which keeps the lines from being one repeated
// string, and the last line is cut to fit.
std::string text(std::size_t size) {
  std::string out;
  for (std::size_t i = 0; out.size() < size; ++i) out += "line " + std::to_string(i * 7919 % 1000) + "\n";
  out.resize(size);
  return out;
}

// Every entry's content, or the first error.
Result<std::vector<std::pair<std::string, std::string>>> readAll(std::string_view archive,
                                                                 std::uint64_t limit = kLimit) {
  const auto reader = ZipReader::open(archive);
  if (!reader.ok()) return reader.error();
  std::vector<std::pair<std::string, std::string>> out;
  for (const ZipEntry& entry : reader.value().entries()) {
    auto content = reader.value().read(entry, limit);
    // One unreadable entry discards the contents gathered so far, so this helper suits archives
    // that are expected to be good throughout.
    if (!content.ok()) return content.error();
    out.emplace_back(entry.name, content.value());
  }
  return out;
}

std::string dataFile(const std::string& name) { return readWholeFile(pathFromUtf8(VRN_TEST_DATA_DIR) / name).value(); }

TEST(ZipReader, ReadsEveryWayAnEntryIsWritten) {
  const std::string body = text(70'000);  // more than one piece of output
  // The last case puts a false end record into the comment, where a search from the back meets it
  // before the true one. Its comment length would be read from two x characters, 0x7878 or 30,840,
  // while only 12 bytes follow, so it has to be passed over.
  const struct {
    const char* what;
    std::string archive;
  } cases[] = {
      {"deflated", buildZip({{.name = "a", .data = body}})},
      {"stored", buildZip({{.name = "a", .data = body, .deflate = false}})},
      {"data descriptor", buildZip({{.name = "a", .data = body, .dataDescriptor = true}})},
      {"zip64 extra fields", buildZip({{.name = "a", .data = body, .zip64 = true}})},
      {"zip64 extras and descriptor", buildZip({{.name = "a", .data = body, .dataDescriptor = true, .zip64 = true}})},
      {"zip64 end record", buildZip({{.name = "a", .data = body}}, {.zip64End = true})},
      {"comment holding an end signature",
       buildZip({{.name = "a", .data = body}}, {.comment = std::string("PK\x05\x06", 4) + std::string(30, 'x')})},
  };
  for (const auto& c : cases) {
    const auto entries = readAll(c.archive);
    ASSERT_TRUE(entries.ok()) << c.what << ": " << entries.error().message();
    ASSERT_EQ(entries.value().size(), 1u) << c.what;
    EXPECT_EQ(entries.value()[0].first, "a") << c.what;
    // Compared as a bool, so that a failure does not print 70,000 bytes twice.
    EXPECT_TRUE(entries.value()[0].second == body) << c.what;
  }

  // An empty entry, both ways.
  const auto empty = readAll(buildZip({{.name = "e", .data = ""}, {.name = "s", .data = "", .deflate = false}}));
  // The two differ in the archive: deflating nothing still gives a short stream that has to be
  // inflated, while the stored entry has no data bytes at all.
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value()[0].second, "");
  EXPECT_EQ(empty.value()[1].second, "");
}

TEST(ZipReader, ArchivesOfOtherToolsOpen) {
  std::string expectedCore;
  for (int i = 0; i < 300; ++i) expectedCore += "local x = 1\n";
  expectedCore += "\n";
  const std::string toc = "## Interface: 11500\n## Title: Varnhold\n## Version: 3.0.1\n";
  // Python's zipfile to a stream that cannot seek (data descriptors) and with
  // ZIP64 fields forced; Info-ZIP zip deflating into a pipe and storing (-0).
  for (const char* name :
       {"zip-python-stream.zip", "zip-python-zip64.zip", "zip-infozip-pipe.zip", "zip-infozip-stored.zip"}) {
    const auto entries = readAll(dataFile(name));
    ASSERT_TRUE(entries.ok()) << name << ": " << entries.error().message();
    // The map makes the comparison independent of the order in which a tool wrote the entries. It
    // would also merge entries of the same name, which is why the size is checked on the list.
    const std::map<std::string, std::string> contents(entries.value().begin(), entries.value().end());
    EXPECT_EQ(entries.value().size(), 2u) << name;
    EXPECT_TRUE(contents == (std::map<std::string, std::string>{{"Varnhold/Varnhold.toc", toc},
                                                                {"Varnhold/Core.lua", expectedCore}}))
        << name;
  }
  // Info-ZIP reading its input from a pipe: a ZIP64 local header and a ZIP64
  // data descriptor for a small entry.
  const auto piped = readAll(dataFile("zip-infozip-stdin.zip"));
  ASSERT_TRUE(piped.ok()) << piped.error().message();
  EXPECT_EQ(piped.value().at(0).second, expectedCore);
}

TEST(ZipReader, ALyingOrBrokenEntryFailsWithoutTheOthers) {
  const std::string body = text(5000);
  const std::string packed = test::deflateRaw(body);
  // Sizes and padding are chosen so that the entry ranges still do not overlap, or open() would
  // refuse the archive. Packed size plus 10, for example, comes with 10 bytes of padding, and the
  // cut stream declares its cut length. A deflated stream that yields more than its declared size
  // is stopped on the way, hence "is larger than"; one that ends at 5000 of 6000 bytes is found
  // short at its end. The 0xff bytes fail at once, as their first three bits name a block type
  // that deflate reserves.
  const struct {
    const char* what;
    FixtureEntry entry;
    const char* error;
  } cases[] = {
      {"crc mismatch", {.name = "x", .data = body, .crc = 1234}, "fails its CRC-32 check"},
      {"declared size smaller (deflated)",
       {.name = "x", .data = body, .size = 4000},
       "is larger than its declared size"},
      {"declared size larger (deflated)", {.name = "x", .data = body, .size = 6000}, "does not have its declared size"},
      {"declared size smaller (stored)",
       {.name = "x", .data = body, .deflate = false, .size = 4000},
       "does not have its declared size"},
      {"packed size larger than the deflated stream",
       {.name = "x", .data = body, .packedSize = packed.size() + 10, .padding = 10},
       "does not have its declared size"},
      {"deflated data cut short",
       {.name = "x", .data = body, .packedSize = packed.size() / 2, .cutData = packed.size() / 2},
       "is damaged"},
      {"garbage in place of deflated data",
       {.name = "x", .data = std::string(100, '\xff'), .deflate = false, .method = 8},
       "is damaged"},
      {"local name differs", {.name = "x", .data = body, .localName = "y"}, "does not match its local header"},
      {"local size differs", {.name = "x", .data = body, .localSize = 10}, "does not match its local header"},
      {"local header past the data", {.name = "x", .data = body, .localOffset = 1u << 20}, "is damaged"},
      {"encrypted", {.name = "x", .data = body, .flags = 0x0001}, "is encrypted"},
      {"bzip2", {.name = "x", .data = body, .method = 12}, "uses an unsupported compression method (12)"},
  };
  for (const auto& c : cases) {
    // The bad entry comes first, so the good one also shows that the reader finds its way past it.
    const std::string archive = buildZip({c.entry, {.name = "good", .data = "fine"}});
    const auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.ok()) << c.what;
    ASSERT_EQ(reader.value().entries().size(), 2u) << c.what;
    // valueOr turns a failed read into "?", which then shows up as a plain mismatch.
    EXPECT_EQ(reader.value().read(reader.value().entries()[1], kLimit).valueOr("?"), "fine") << c.what;
    const auto bad = reader.value().read(reader.value().entries()[0], kLimit);
    ASSERT_FALSE(bad.ok()) << c.what;
    EXPECT_EQ(bad.error().message(), std::string("the archive entry x ") + c.error) << c.what;
  }
}

TEST(ZipReader, NeverInflatesPastTheLimitOrTheDeclaredSize) {
  // 9 MiB of zeros behind a header that declares 1 KiB, and a true 8 MiB + 1.
  const std::string zeros(9u << 20, '\0');
  const struct {
    FixtureEntry entry;
    const char* error;
  } cases[] = {
      {{.name = "x", .data = zeros, .size = 1024}, "is larger than its declared size"},
      {{.name = "x", .data = std::string(kLimit + 1, '\0')}, "is too large"},
  };
  for (const auto& c : cases) {
    const std::string archive = buildZip({c.entry});
    const auto reader = ZipReader::open(archive);
    ASSERT_TRUE(reader.ok());
    std::uint64_t received = 0;
    std::size_t largestPiece = 0;
    // Counts what the callback receives without keeping it. The returned Status() lets the
    // extraction go on, so a stop comes from the reader and not from here.
    const Status status = reader.value().extract(reader.value().entries()[0], kLimit, [&](std::string_view piece) {
      received += piece.size();
      largestPiece = std::max(largestPiece, piece.size());
      return Status();
    });
    ASSERT_FALSE(status.ok());
    EXPECT_EQ(status.error().message(), std::string("the archive entry x ") + c.error);
    // Holds for both cases: at most the declared 1024 bytes of the first may arrive before the
    // error, and the second, whose declared size is already over the limit, may not deliver its
    // megabytes first.
    EXPECT_LE(received, 1024u);
    EXPECT_LE(largestPiece, 64u * 1024);
  }

  // Exactly at the limit is read, in pieces.
  const std::string archive = buildZip({{.name = "x", .data = std::string(kLimit, '\0')}});
  const auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader.ok());
  std::uint64_t received = 0;
  std::size_t largestPiece = 0;
  ASSERT_TRUE(reader.value()
                  .extract(reader.value().entries()[0], kLimit,
                           [&](std::string_view piece) {
                             received += piece.size();
                             largestPiece = std::max(largestPiece, piece.size());
                             return Status();
                           })
                  .ok());
  // With no piece above 65,536 bytes, the 8,388,608 bytes need at least 128 calls.
  EXPECT_EQ(received, kLimit);
  EXPECT_LE(largestPiece, 64u * 1024);
}

TEST(ZipReader, RefusesWhatIsNotAnArchive) {
  const std::string good = buildZip({{.name = "a", .data = text(3000)}, {.name = "b", .data = text(100)}});
  // With no comment, the archive ends in a 22-byte end record whose directory size is in its bytes
  // 12 to 15, which is from size - 10 up to but not including size - 6.
  const std::string eocdSaturated = [&] {
    std::string bytes = good;
    // The directory size all ones, with no ZIP64 record to hold the value.
    for (std::size_t i = bytes.size() - 10; i < bytes.size() - 6; ++i) bytes[i] = '\xff';
    return bytes;
  }();
  // Cutting 30 bytes removes the 22-byte end record and 8 bytes of the directory, while cutting 5
  // leaves its signature in place but the record incomplete. In the nested case the offset is 30
  // bytes of fixed local header, 1 of name and 2 of "--", so 33 is where the inner header begins.
  // In the last case the packed size of a is one byte too long, which takes in the first byte of
  // the header of b.
  const struct {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"html page", "<!DOCTYPE html><html><body>Not here</body></html>"},
      {"cut before its end", good.substr(0, good.size() - 30)},
      {"cut inside the end record", good.substr(0, good.size() - 5)},
      {"end record whose comment length disagrees", good + "trailing"},
      {"count larger than the directory", buildZip({{.name = "a", .data = "x"}}, {.count = 2})},
      {"directory offset past the end", buildZip({{.name = "a", .data = "x"}}, {.directoryOffset = 0x7fffffff})},
      {"zip64 directory offset past the end",
       buildZip({{.name = "a", .data = "x"}}, {.zip64End = true, .directoryOffset = 0x7fffffff})},
      {"saturated field without a zip64 record", eocdSaturated},
      // Records that share bytes would unpack the same data again and
      // again: a few bytes of directory each.
      {"two records of one local header",
       buildZip({{.name = "a", .data = text(3000)},
                 {.name = "a", .data = text(3000), .localOffset = 0, .directoryOnly = true}})},
      {"one record of a header inside another's data",
       buildZip({{.name = "a",
                  .data = "--" + test::localPart({.name = "b", .data = "inner", .deflate = false}),
                  .deflate = false},
                 {.name = "b", .data = "inner", .deflate = false, .localOffset = 30 + 1 + 2, .directoryOnly = true}})},
      {"a record reaching into the next entry's header",
       buildZip({{.name = "a", .data = text(3000), .packedSize = test::deflateRaw(text(3000)).size() + 1},
                 {.name = "b", .data = "x"}})},
  };
  for (const auto& c : cases) {
    const auto reader = ZipReader::open(c.bytes);
    ASSERT_FALSE(reader.ok()) << c.what;
    // The message is the same whatever the cause, so callers cannot tell these cases apart by it.
    EXPECT_EQ(reader.error().message(), "not a zip archive") << c.what;
  }
}

// Three signs make a directory, each tested alone: a trailing slash, the DOS attribute bit 0x10
// and the Unix file type in the upper 16 bits. buildZip marks every entry as made on Unix, so the
// DOS bit has to count there too. Nothing is read here, and the data of "secret" is plain: its
// flag bit 0 alone makes it encrypted.
TEST(ZipReader, TellsDirectoriesAndEncryptionFromTheDirectory) {
  const std::string archive = buildZip({
      {.name = "Varnhold/", .data = ""},
      {.name = "dos", .data = "", .attributes = 0x10},
      {.name = "unix", .data = "", .attributes = 040755u << 16},
      {.name = "file", .data = "x"},
      {.name = "secret", .data = "x", .flags = 0x0001},
  });
  const auto reader = ZipReader::open(archive);
  ASSERT_TRUE(reader.ok());
  std::vector<std::pair<bool, bool>> kinds;
  for (const ZipEntry& entry : reader.value().entries()) kinds.emplace_back(entry.isDirectory, entry.encrypted);
  EXPECT_EQ(kinds, (std::vector<std::pair<bool, bool>>{
                       {true, false}, {true, false}, {true, false}, {false, false}, {false, true}}));
}

}  // namespace
}  // namespace vrn
