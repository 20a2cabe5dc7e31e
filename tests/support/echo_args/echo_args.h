#pragma once
// vrn_echo_args: a tiny console program for the process tests. It tells what
// it received, each item followed by a NUL byte, so that any text (quotes,
// line breaks, backslashes) comes back unchanged:
//   vrn_echo_args ARG...            prints its arguments
//   vrn_echo_args --env NAME...     prints the values of environment variables
//                                   ("(unset)" for one that is not set)
//   vrn_echo_args --exit N          prints nothing and ends with exit code N
//   vrn_echo_args --bulk N          prints N bytes
//   vrn_echo_args --sleep N         prints nothing and ends after N seconds
//   vrn_echo_args --to FILE MODE... writes the answer of MODE to FILE instead
//                                   (through a temporary file and a rename)
// Copied under another name (a stand-in for "powershell"), it takes the same
// from its environment: VRN_ECHO_TO names the file to write, and
// VRN_ECHO_ENV a comma-separated list of variables whose values follow the
// arguments.

#include <string>
#include <vector>

namespace vrn::test {

// Arguments without the program name, as UTF-8. `writeOut` writes bytes to
// standard output.
int echoArgsMain(const std::vector<std::string>& args, void (*writeOut)(const std::string& bytes));

}  // namespace vrn::test
