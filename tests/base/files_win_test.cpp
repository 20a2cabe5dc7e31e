#include <gtest/gtest.h>

#include <filesystem>

#include "base/files.h"

namespace vrn {
namespace {

// A device is no file to read to its end, whatever name it stands under.
TEST(ReadableFileOnWindows, ADeviceIsRefusedAtOnce) {
  for (const char* device : {"NUL", R"(\\.\NUL)"}) {
    const Result<ReadableFile> file = ReadableFile::open(std::filesystem::path(device));
    ASSERT_FALSE(file.ok()) << device;
    EXPECT_TRUE(file.error().message().starts_with("not a regular file: ")) << file.error().message();
  }
}

}  // namespace
}  // namespace vrn
