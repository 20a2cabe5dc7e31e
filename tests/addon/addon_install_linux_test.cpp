#include <gtest/gtest.h>
#include <sys/stat.h>

#include "addon/addon_install.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/process.h"
#include "tests/addon/zip_fixture.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// Sets the process's file-creation mask for the lifetime of the object.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

unsigned modeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

TEST(AddonInstallLinux, FilesAre0644WhateverTheUmask) {
  test::Sandbox dir;
  const ScopedUmask mask(077);
  const std::string archive = test::buildZip({{.name = "Varnhold/Core.lua", .data = "core"}});
  ASSERT_TRUE(unpackAddon(archive, dir.path()).ok());
  EXPECT_EQ(modeOf(dir / "Core.lua"), 0644u);
}

// Archives made at run time by Python's zipfile and by Info-ZIP zip from the
// same two files, each unpacked and compared with the originals.
TEST(AddonInstallLinux, ArchivesMadeByOtherToolsInstall) {
  test::Sandbox source;
  std::string core;
  for (int i = 0; i < 4000; ++i) core += "broker.item[" + std::to_string(i * 7919 % 100000) + "] = true\n";
  const std::string toc = "## Interface: 11500\n## Version: 4.0.2\n";
  source.write("Varnhold/Core.lua", core);
  source.write("Varnhold/Varnhold.toc", toc);
  const std::string folder = pathToUtf8(source.path());

  // Python writes to its standard output, a pipe that cannot seek, so every
  // entry carries a data descriptor; force_zip64 adds ZIP64 fields.
  const char* python = R"(
import io, os, sys, zipfile
os.chdir(sys.argv[1])
names = ["Varnhold/Varnhold.toc", "Varnhold/Core.lua"]
kind = sys.argv[2]
out = sys.stdout.buffer if kind == "stream" else io.BytesIO()
with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
    for name in names:
        with open(name, "rb") as f, z.open(name, "w", force_zip64=(kind == "zip64")) as entry:
            entry.write(f.read())
if kind != "stream":
    sys.stdout.buffer.write(out.getvalue())
)";
  // Info-ZIP writes to its standard output, a pipe, as well.
  const char* zip = R"(cd "$1" && shift && exec zip -q "$@" - Varnhold/Varnhold.toc Varnhold/Core.lua)";
  const struct {
    const char* what;
    std::string program;
    std::vector<std::string> args;
  } tools[] = {
      {"python", "python3", {"-c", python, folder, "plain"}},
      {"python stream", "python3", {"-c", python, folder, "stream"}},
      {"python zip64", "python3", {"-c", python, folder, "zip64"}},
      {"zip deflated to a pipe", "sh", {"-c", zip, "sh", folder}},
      {"zip stored to a pipe", "sh", {"-c", zip, "sh", folder, "-0"}},
  };
  for (const auto& tool : tools) {
    const auto made = runAndCapture(tool.program, tool.args);
    ASSERT_TRUE(made.ok()) << tool.what << ": " << made.error().message();
    ASSERT_EQ(made.value().exitCode, 0) << tool.what;
    test::Sandbox target;
    const auto written = unpackAddon(made.value().standardOutput, target.path());
    ASSERT_TRUE(written.ok()) << tool.what << ": " << written.error().message();
    EXPECT_EQ(written.value(), 2) << tool.what;
    EXPECT_TRUE(test::readFile(target / "Core.lua") == core) << tool.what;
    EXPECT_EQ(test::readFile(target / "Varnhold.toc"), toc) << tool.what;
  }
}

}  // namespace
}  // namespace vrn
