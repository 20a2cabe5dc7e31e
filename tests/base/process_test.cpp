/*
 * Starts real children through runAndCapture and startDetached and checks what reached them. The
 * helper program writes back the arguments or environment values it was given, each ended by a
 * NUL, and splitNul turns those bytes into a list that can be compared whole. A captured run can
 * be checked as soon as it returns. A detached one writes to the file named after --to, so its
 * test must wait with waitForFile before it reads.
 */
#include "base/process.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/own_executable.h"
#include "base/paths.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using test::Sandbox;
using test::ScopedEnv;

// The echo helper is built beside the test programs.
std::string echoProgram() {
  const fs::path self = ownExecutablePath().value();
  // The test program's own extension is carried over, so the name gets ".exe" on Windows and
  // nothing where programs have no extension.
  return pathToUtf8(self.parent_path() / pathFromUtf8("vrn_echo_args" + pathToUtf8(self.extension())));
}

// A NUL ends an item rather than separating two, so empty arguments stay countable: no bytes give
// an empty list, a single NUL gives one empty string, and "a\0\0" gives "a" and "". Bytes after
// the last NUL are dropped.
std::vector<std::string> splitNul(const std::string& bytes) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    if (bytes[i] == '\0') {
      parts.push_back(bytes.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

bool waitForFile(const fs::path& file, std::chrono::seconds limit = std::chrono::seconds(20)) {
  // The steady clock keeps a change of the system time from shortening or stretching the wait.
  // With a limit of zero the file is not looked for at all.
  const auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (fs::exists(file)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(OwnExecutablePath, NamesThisTestProgram) {
  const Result<fs::path> self = ownExecutablePath();
  ASSERT_TRUE(self.ok());
  EXPECT_TRUE(self.value().is_absolute());
  EXPECT_TRUE(fs::is_regular_file(self.value()));
  // The stem leaves the extension out, so one expected name fits every platform.
  EXPECT_EQ(pathToUtf8(self.value().stem()), "vrn_base_tests");
}

TEST(RunAndCapture, ArgumentsArriveUnchanged) {
  // Each list goes through a real child and must come back as it went in:
  // the cases that the Windows command line rules treat specially, and the
  // characters a shell would act upon.
  const std::vector<std::vector<std::string>> cases = {
      {"plain"},
      {""},
      {"", "", "after two empty ones"},
      {"two words", "tab\there"},
      {"quote\"inside", "\"wrapped\"", "\""},
      {R"(C:\Program Files\World of Warcraft\)", R"(\\server\share\)"},
      {R"(back\slash)", R"(ends\)", R"(ends with space\ )"},
      {R"(a\"b)", R"(a\\"b)", R"(\\\")", R"(x\\\\)"},
      {"line one\nline two", "carriage\r\n"},
      {"$HOME `id` 'single' ; & | < > * ? ( ) %PATH% ^caret !bang"},
      {"J\xC3\xB6rg \xE2\x82\xAC \xF0\x9F\x98\x80"},
      {"-dash", "--", "/c", "url.dll,FileProtocolHandler"},
  };
  for (const auto& args : cases) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Result<ProcessOutput> out = runAndCapture(echoProgram(), args);
    ASSERT_TRUE(out.ok()) << out.error().message();
    EXPECT_EQ(out.value().exitCode, 0);
    // Comparing whole lists also catches an argument that was split in two, joined to its
    // neighbour or lost because it was empty.
    EXPECT_EQ(splitNul(out.value().standardOutput), args);
  }
}

TEST(RunAndCapture, ChildSeesOwnEnvironmentWithExtrasOnTop) {
  const ScopedEnv inherited("VRN_TEST_INHERITED", "kept");
  const ScopedEnv replaced("VRN_TEST_REPLACED", "old");
  const std::string title = "Say \"hi\" to $HOME & `id` 100% ';' \xC3\xBC";
  const std::string text = "line one\nline two\\ <b>bold</b>";
  ProcessOptions options;
  options.extraEnvironment = {{"VRN_TOAST_TITLE", title},
                              {"VRN_TOAST_TEXT", text},
                              {"VRN_TEST_REPLACED", "new"},
                              {"VRN_TEST_TWICE", "first"},
                              {"VRN_TEST_TWICE", "second"}};
  const Result<ProcessOutput> out = runAndCapture(echoProgram(),
                                                  {"--env", "VRN_TOAST_TITLE", "VRN_TOAST_TEXT", "VRN_TEST_INHERITED",
                                                   "VRN_TEST_REPLACED", "VRN_TEST_TWICE", "VRN_TEST_NEVER_SET"},
                                                  options);
  ASSERT_TRUE(out.ok()) << out.error().message();
  // The values come back in the order asked for: both texts unchanged, the inherited variable
  // kept, the extra winning over the inherited "old", and the later of two extras with the same
  // name winning. The helper prints "(unset)" for a variable it does not find.
  EXPECT_EQ(splitNul(out.value().standardOutput),
            (std::vector<std::string>{title, text, "kept", "new", "second", "(unset)"}));
}

TEST(RunAndCapture, ANulInAValueNeverStartsAVariableOfItsOwn) {
  ProcessOptions options;
  // The length is given because a plain literal would end at the NUL: 4 for "sale", 1 for the NUL
  // and 19 for the rest make 24. The NUL is expected to be dropped and both halves joined, since
  // in a block of NUL-ended entries it would begin a new variable.
  options.extraEnvironment = {{"VRN_TOAST_TEXT", std::string("sale\0VRN_INJECTED=gotcha", 24)}};
  const Result<ProcessOutput> out = runAndCapture(echoProgram(), {"--env", "VRN_TOAST_TEXT", "VRN_INJECTED"}, options);
  ASSERT_TRUE(out.ok()) << out.error().message();
  EXPECT_EQ(splitNul(out.value().standardOutput), (std::vector<std::string>{"saleVRN_INJECTED=gotcha", "(unset)"}));

  // A bad name is refused, not repaired as a value is. "VRN_A=B" with the value "x" would read as
  // VRN_A holding "B=x". Both ways of starting a child must refuse it.
  for (const std::string& name : {std::string("VRN_A=B"), std::string("VRN_\0X", 6), std::string()}) {
    options.extraEnvironment = {{name, "x"}};
    EXPECT_FALSE(runAndCapture(echoProgram(), {"--env", "VRN_A"}, options).ok()) << name;
    EXPECT_FALSE(startDetached(echoProgram(), {}, options).ok()) << name;
  }
}

TEST(RunAndCapture, ReportsExitCodeAndReadsLargeOutputWithoutStalling) {
  // A child that ends with a code other than zero is still a successful run: the result is ok and
  // carries the code. An error is kept for a child that could not be started.
  const Result<ProcessOutput> failed = runAndCapture(echoProgram(), {"--exit", "7"});
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed.value().exitCode, 7);
  EXPECT_EQ(failed.value().standardOutput, "");

  // Far more than a pipe holds: the child can only finish if we read while
  // it writes.
  const Result<ProcessOutput> bulk = runAndCapture(echoProgram(), {"--bulk", "3000000"});
  ASSERT_TRUE(bulk.ok());
  EXPECT_EQ(bulk.value().exitCode, 0);
  EXPECT_EQ(bulk.value().standardOutput.size(), 3000000u);
}

TEST(StartProcess, MissingProgramIsAnError) {
  // A bare name is looked up on the search path, one with a folder is not, and an empty one names
  // nothing. startDetached must report the failure too, although it does not wait for the child to
  // end.
  for (const std::string program : {"vrn-no-such-program", "vrn-no-such-folder/vrn-no-such-program", ""}) {
    SCOPED_TRACE(program);
    EXPECT_FALSE(runAndCapture(program, {"x"}).ok());
    EXPECT_FALSE(startDetached(program, {"x"}).ok());
  }
}

TEST(StartDetached, ReturnsAtOnceAndTheChildRunsWithArgumentsAndEnvironment) {
  const Sandbox sandbox;
  const fs::path args = sandbox / "args";
  const fs::path env = sandbox / "env";
  ProcessOptions options;
  options.extraEnvironment = {{"VRN_TOAST_TITLE", "Varnhold \"$x\""}};
  ASSERT_TRUE(startDetached(echoProgram(), {"--to", pathToUtf8(args), "a b", "c\"d\\"}, options).ok());
  ASSERT_TRUE(startDetached(echoProgram(), {"--to", pathToUtf8(env), "--env", "VRN_TOAST_TITLE"}, options).ok());
  ASSERT_TRUE(waitForFile(args));
  ASSERT_TRUE(waitForFile(env));
  // The helper uses up "--to" and the path after it, so only the arguments that follow are in the
  // file.
  EXPECT_EQ(splitNul(test::readFile(args)), (std::vector<std::string>{"a b", "c\"d\\"}));
  EXPECT_EQ(splitNul(test::readFile(env)), (std::vector<std::string>{"Varnhold \"$x\""}));
}

}  // namespace
}  // namespace vrn
