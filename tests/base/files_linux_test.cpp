#include <fcntl.h>
#include <linux/fiemap.h>
#include <linux/fs.h>
#include <sys/ioctl.h>

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "base/files.h"
#include "base/unique_fd_linux.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// Whether every byte of the file has its place on the disk; nothing when the
// file system cannot tell. A file whose bytes still wait in memory (delayed
// allocation, as ext4, XFS and Btrfs do) lists an extent without a place:
// after a power loss such a file is empty.
std::optional<bool> onDisk(const fs::path& path) {
  const UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  constexpr std::uint32_t kExtents = 32;
  alignas(fiemap) std::array<char, sizeof(fiemap) + kExtents * sizeof(fiemap_extent)> query{};
  auto* map = reinterpret_cast<fiemap*>(query.data());
  map->fm_length = FIEMAP_MAX_OFFSET;
  map->fm_extent_count = kExtents;
  if (!fd.valid() || ::ioctl(fd.get(), FS_IOC_FIEMAP, map) != 0) return std::nullopt;
  if (map->fm_mapped_extents == 0) return false;
  for (std::uint32_t i = 0; i < map->fm_mapped_extents; ++i) {
    if (map->fm_extents[i].fe_flags & (FIEMAP_EXTENT_DELALLOC | FIEMAP_EXTENT_UNKNOWN)) return false;
  }
  return true;
}

TEST(PendingFiles, AreOnTheDiskWhenTheyTakeTheirNames) {
  test::Sandbox dir;
  std::vector<PendingFile> files;
  for (const char* name : {"Core.lua", "Data.lua", "Varnhold.toc"}) {
    auto created = PendingFile::create(dir / name);
    ASSERT_TRUE(created.ok()) << created.error().message();
    PendingFile file = std::move(created).value();
    ASSERT_TRUE(file.write(std::string(100'000, name[0])).ok());
    files.push_back(std::move(file));
  }
  ASSERT_TRUE(PendingFile::commitAll(files).ok());
  for (const char* name : {"Core.lua", "Data.lua", "Varnhold.toc"}) {
    EXPECT_EQ(test::readFile(dir / name), std::string(100'000, name[0]));
    const std::optional<bool> placed = onDisk(dir / name);
    if (!placed) GTEST_SKIP() << "the file system does not tell where a file's bytes are";
    EXPECT_TRUE(*placed) << name;
  }
  EXPECT_EQ(listFolder(dir.path()).size(), 3u) << "no temporary file is left";
}

}  // namespace
}  // namespace vrn
