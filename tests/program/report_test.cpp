#include "program/report.h"

#include "tests/program/program_fixture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vrn {
namespace {

using test::linesOf;

// A folder's name or a state line cannot forge a line of the report: every
// character that breaks a line or steers a terminal becomes a space, where a
// viewer, a terminal or a chat program might start a new line at it. Other
// text, UTF-8 included, stays as it is.
TEST(Report, NoValueBreaksALineOrCarriesAnEscapeSequence) {
  struct Case {
    const char* what;
    std::string value;
    std::string shown;
  };
  const Case cases[] = {
      {"line feed and carriage return", "a\nb\rc", "a b c"},
      {"tab, vertical tab and form feed", "a\tb\vc\fd", "a b c d"},
      {"NUL, backspace and DEL", std::string("a\0b\bc\x7f", 6), "a b c "},
      {"an escape sequence", "a\x1b[2Kb", "a [2Kb"},
      {"next line (U+0085) and another C1 control (U+009B)", "a\u0085b\u009bc", "a b c"},
      {"line and paragraph separators", "a\u2028b\u2029c", "a b c"},
      {"text that only looks close", "J\u00f6rg \u2027 \u20ac \u00a0", "J\u00f6rg \u2027 \u20ac \u00a0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ReportFacts facts;
    facts.state.accounts.push_back({"ACC" + c.value, "", true});
    facts.state.status = c.value + "\nForged: line";
    facts.state.activity.push_back({"09:05:30", c.value});
    const std::vector<std::string> lines = linesOf(reportText(facts));
    const std::vector<std::string> once = linesOf(reportText(ReportFacts{}));
    // The same number of lines as a report without the values, plus the
    // account line.
    EXPECT_EQ(lines.size(), once.size() + 1);
    bool account = false, status = false, activity = false;
    for (const std::string& line : lines) {
      EXPECT_FALSE(line.starts_with("Forged")) << line;
      account |= line == "  ACC" + c.shown + ": sent, no scan sent yet";
      status |= line == "State line: " + c.shown + " Forged: line";
      activity |= line == "  09:05:30 " + c.shown;
    }
    EXPECT_TRUE(account && status && activity) << reportText(facts);
  }
}

}  // namespace
}  // namespace vrn
