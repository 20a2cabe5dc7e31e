#include <gtest/gtest.h>

#include <filesystem>

#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

fs::path echoProgram() { return ownExecutablePath().value().parent_path() / "vrn_echo_args.exe"; }

TEST(RunAndCaptureOnWindows, ExtraVariableReplacesInheritedOneWhateverItsCase) {
  const test::ScopedEnv inherited("VRN_Test_Case", "old");
  ProcessOptions options;
  options.extraEnvironment = {{"vrn_test_case", "new"}};
  const Result<ProcessOutput> out = runAndCapture(pathToUtf8(echoProgram()), {"--env", "VRN_TEST_CASE"}, options);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value().standardOutput, std::string("new") + '\0');
}

TEST(RunAndCaptureOnWindows, ProgramInAFolderWithSpaces) {
  // The program name is always quoted, so a folder such as
  // "Program Files" does not split it.
  const test::Sandbox sandbox;
  const fs::path folder = sandbox / "VRN Companion (x64)";
  fs::create_directories(folder);
  const fs::path copy = folder / "echo args.exe";
  fs::copy_file(echoProgram(), copy);
  const Result<ProcessOutput> out = runAndCapture(pathToUtf8(copy), {"one two"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value().standardOutput, std::string("one two") + '\0');
}

TEST(RunAndCaptureOnWindows, FindsProgramOnTheSearchPath) {
  // "cmd" without folder or ".exe", as "rundll32" and "powershell" are named.
  const Result<ProcessOutput> out = runAndCapture("cmd", {"/c", "exit 3"});
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(out.value().exitCode, 3);
}

}  // namespace
}  // namespace vrn
