#pragma once
// The command line. The program is started without arguments; on Linux it
// answers --help and --version as programs there do, and starts nothing for
// an argument it does not know (a second start would take over from the
// running one). The panel window's own process is told apart before this.

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace vrn {

// The exit code when the arguments are answered here: 0 for --help (the
// usage on `out`) and --version (the version on `out`), 2 for anything else
// (what is wrong on `errors`); nothing for no arguments, where the program
// starts.
std::optional<int> answerArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors);

// answerArguments on the standard streams where the platform has a command
// line (Linux); Windows starts the program whatever it is given, as its
// shortcuts, its Run entry and its installer start it.
std::optional<int> answerCommandLine(const std::vector<std::string>& args);

}  // namespace vrn
