// The application id inside a shortcut's bytes, and the id notifications are
// shown under.

#include "desktop/shell_link.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace vrn {
namespace {

std::string le32(std::uint32_t v) {
  return {static_cast<char>(v & 0xFF), static_cast<char>((v >> 8) & 0xFF), static_cast<char>((v >> 16) & 0xFF),
          static_cast<char>(v >> 24)};
}

std::string le16(std::uint16_t v) { return {static_cast<char>(v & 0xFF), static_cast<char>(v >> 8)}; }

// Bytes written as hexadecimal digits; spaces only separate fields.
std::string hex(std::string hexText) {
  std::erase(hexText, ' ');
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hexText.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hexText.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

constexpr std::uint32_t kIdList = 0x1, kLinkInfo = 0x2, kName = 0x4, kIcon = 0x40, kUnicode = 0x80;

// A shortcut as the shell writes one: the header, then the sections its
// flags announce, then the extra blocks and the end block.
std::string shortcut(std::uint32_t flags, const std::string& extraBlocks = "") {
  std::string link = le32(0x4C) + hex("0114020000000000C000000000000046") + le32(flags);
  link.resize(0x4C, '\0');
  if (flags & kIdList) link += le16(6) + hex("0400AB00") + le16(0);  // one item and the list's end
  if (flags & kLinkInfo) link += le32(12) + std::string(8, '\x07');
  // Strings count characters, of two bytes each in a Unicode shortcut.
  const bool wide = flags & kUnicode;
  if (flags & kName) link += le16(3) + (wide ? hex("560052004E00") : "VRN");
  if (flags & kIcon) link += le16(2) + (wide ? hex("43003A00") : "C:");
  return link + extraBlocks + le32(0);
}

// Another extra block the shell writes (a known folder), kept as it is.
const std::string kOtherBlock = le32(28) + le32(0xA000000B) + std::string(20, '\x5A');

// The property store block for the id "A.B" alone, byte by byte: the block's
// size and signature, one property set (its size, "1SPS", the format id of
// System.AppUserModel), the value number 5 as a wide text of four characters
// with its terminating NUL, the set's end, the store's end.
const std::string kStoreWithAB =
    hex("41000000 090000A0"
        " 35000000 31535053 55284C9F799F394BA8D0E1D42DE1D5F3"
        " 19000000 05000000 00 1F000000 04000000 41002E0042000000"
        " 00000000"
        " 00000000");

TEST(ShellLink, TheIdIsWrittenInTheFormTheShellReadsAndEverythingElseIsKept) {
  for (const std::uint32_t flags : {0u, kIdList | kLinkInfo | kName | kIcon | kUnicode, kName | kIcon}) {
    const std::string bare = shortcut(flags, kOtherBlock);
    EXPECT_EQ(shellLinkAppId(bare), std::nullopt) << flags;
    const Result<std::string> withId = withShellLinkAppId(bare, "A.B");
    ASSERT_TRUE(withId.ok()) << withId.error().message();
    EXPECT_EQ(withId.value(), shortcut(flags, kOtherBlock + kStoreWithAB)) << flags;
    EXPECT_EQ(shellLinkAppId(withId.value()), "A.B");

    // A new id replaces the old one in place.
    const Result<std::string> again = withShellLinkAppId(withId.value(), kAppUserModelId);
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(shellLinkAppId(again.value()), kAppUserModelId);
    EXPECT_EQ(again.value(), withShellLinkAppId(bare, kAppUserModelId).value());
  }
}

// The property store block around the given property sets.
std::string storeBlock(const std::string& sets) {
  return le32(static_cast<std::uint32_t>(8 + sets.size() + 4)) + le32(0xA0000009) + sets + le32(0);
}

TEST(ShellLink, OtherPropertiesOfTheShortcutStay) {
  // A set of another format id whose value number 5 is a text too, and a
  // second value (number 2, a number) beside an old id in the program's own
  // set.
  const std::string otherSet =
      hex("31000000 31535053 000102030405060708090A0B0C0D0E0F"
          " 15000000 05000000 00 1F000000 02000000 5A000000 00000000");
  const std::string ownSetName = hex("31535053 55284C9F799F394BA8D0E1D42DE1D5F3");
  const std::string numberTwo = hex("11000000 02000000 00 13000000 01000000");
  const std::string oldId = hex("19000000 05000000 00 1F000000 04000000 4F006C0064000000");
  const std::string link =
      shortcut(kName, storeBlock(otherSet + le32(0x46) + ownSetName + numberTwo + oldId + le32(0)));
  ASSERT_EQ(shellLinkAppId(link), "Old");

  const Result<std::string> mended = withShellLinkAppId(link, "A.B");
  ASSERT_TRUE(mended.ok()) << mended.error().message();
  const std::string keptOwnSet = le32(0x2D) + ownSetName + numberTwo + le32(0);
  const std::string setWithAB = kStoreWithAB.substr(8, 0x35);
  EXPECT_EQ(mended.value(), shortcut(kName, storeBlock(otherSet + keptOwnSet + setWithAB)));
  EXPECT_EQ(shellLinkAppId(mended.value()), "A.B");
}

TEST(ShellLink, DamagedShortcutsAreNeitherReadNorWritten) {
  const std::string good = shortcut(kIdList | kLinkInfo | kName | kUnicode);
  std::string wrongClass = good;
  wrongClass[5] = '\x15';
  std::string idListPastEnd = good;
  idListPastEnd[0x4C] = '\x7F';
  std::string linkInfoTooShort = good;
  linkInfoTooShort[0x4C + 8] = '\x02';
  const std::string blockPastEnd = shortcut(0, le32(400) + le32(0xA0000009));
  const std::string badSet =
      shortcut(0, le32(40) + le32(0xA0000009) + le32(28) + "2SPS" + std::string(16, '\0') + le32(0) + le32(0));
  const std::string unended = good.substr(0, good.size() - 4);
  for (const std::string& bad : {good.substr(0, 40), wrongClass, idListPastEnd, linkInfoTooShort, blockPastEnd, badSet,
                                 unended, std::string()}) {
    EXPECT_EQ(shellLinkAppId(bad), std::nullopt);
    EXPECT_FALSE(withShellLinkAppId(bad, kAppUserModelId).ok());
  }
  for (const char* id : {"", "Talvo Web.VRN", "Talvo\xC3\xA9.VRN"}) {
    EXPECT_FALSE(withShellLinkAppId(good, id).ok()) << id;
  }
  EXPECT_FALSE(withShellLinkAppId(good, std::string(129, 'a')).ok());
  EXPECT_TRUE(withShellLinkAppId(good, std::string(128, 'a')).ok());
}

TEST(NotificationAppId, TheProgramsOwnIdOnlyWhereItsShortcutCarriesIt) {
  const std::string bare = shortcut(kName);
  const struct {
    std::optional<std::string> shortcut;
    std::string_view id;
  } cases[] = {
      {std::nullopt, kPowerShellAppId},
      {bare, kPowerShellAppId},
      {withShellLinkAppId(bare, "Someone.Else").value(), kPowerShellAppId},
      {std::string("not a shortcut"), kPowerShellAppId},
      {withShellLinkAppId(bare, kAppUserModelId).value(), kAppUserModelId},
  };
  for (const auto& c : cases) EXPECT_EQ(notificationAppId(c.shortcut), c.id);
}

}  // namespace
}  // namespace vrn
