/*
 * Feeds a table of argument lists to answerArguments and compares the returned code and the text
 * left on two string streams, one standing for each output.
 */
#include "program/arguments.h"

#include <gtest/gtest.h>

#include <sstream>

#include "base/version.h"

namespace vrn {
namespace {

// --help and --version are answered on standard output with exit code 0;
// anything else is refused on standard error with 2, and nothing starts.
TEST(Arguments, HelpAndVersionAreAnsweredAndAnythingElseRefused) {
  struct Case {
    std::vector<std::string> args;
    // Empty when there was nothing to answer, as for an empty argument list; that is distinct from
    // 0, which --help returns.
    std::optional<int> code;
    std::string out;     // its start
    std::string errors;  // its start
  };
  const Case cases[] = {
      {{}, std::nullopt, "", ""},
      {{"--help"}, 0, "Usage: vrn-companion [--help | --version]\n", ""},
      {{"--version"}, 0, "VRN Companion " + programVersion() + "\n", ""},
      {{"--verbose"}, 2, "", "vrn-companion: unknown argument '--verbose'\nTry 'vrn-companion --help'.\n"},
      {{"-help"}, 2, "", "vrn-companion: unknown argument '-help'\n"},
      {{"/home/ann/Varnhold.lua"}, 2, "", "vrn-companion: unknown argument '/home/ann/Varnhold.lua'\n"},
      {{""}, 2, "", "vrn-companion: unknown argument ''\n"},
      {{"--help", "--version"}, 2, "", "vrn-companion: one argument at most, not '--version' too\n"},
  };
  for (const Case& c : cases) {
    // An empty list has no args[0] to read, so that row gets a label of its own.
    SCOPED_TRACE(c.args.empty() ? "(none)" : c.args[0]);
    std::ostringstream out, errors;
    EXPECT_EQ(answerArguments(c.args, out, errors), c.code);
    EXPECT_TRUE(out.str().starts_with(c.out)) << out.str();
    // Every string starts with an empty one, so the prefix check alone would pass stray output;
    // for --verbose this line requires that out stayed empty.
    EXPECT_EQ(out.str().empty(), c.out.empty()) << out.str();
    EXPECT_TRUE(errors.str().starts_with(c.errors)) << errors.str();
    EXPECT_EQ(errors.str().empty(), c.errors.empty()) << errors.str();
  }
}

}  // namespace
}  // namespace vrn
