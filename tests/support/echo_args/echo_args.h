#pragma once
// vrn_echo_args: a tiny console program for the process tests. It tells what
// it received, each item followed by a NUL byte, so that any text (quotes,
// line breaks, backslashes) comes back unchanged:
//   vrn_echo_args ARG...            prints its arguments
//   vrn_echo_args --env NAME...     prints the values of environment variables
//                                   ("(unset)" for one that is not set)
//   vrn_echo_args --exit N          prints nothing and ends with exit code N
//   vrn_echo_args --bulk N          prints N bytes
//   vrn_echo_args --to FILE MODE... writes the answer of MODE to FILE instead
//                                   (through a temporary file and a rename)

#include <string>
#include <vector>

namespace vrn::test {

// Arguments without the program name, as UTF-8. `writeOut` writes bytes to
// standard output.
int echoArgsMain(const std::vector<std::string>& args, void (*writeOut)(const std::string& bytes));

}  // namespace vrn::test
