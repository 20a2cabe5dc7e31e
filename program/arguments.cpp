/*
 * Turns the arguments into text and an exit code, and leaves starting or ending the program to the
 * caller. A lone known argument is matched exactly and answered first. Whatever remains gets one
 * of two messages, then the shared hint and code 2.
 */
#include "program/arguments.h"

#include "base/version.h"

namespace vrn {

namespace {

constexpr char kUsage[] =
    "Usage: vrn-companion [--help | --version]\n"
    "\n"
    "VRN Companion lives in the tray by the clock and connects your World of\n"
    "Warcraft folder with the Varnhold web service. Started without arguments,\n"
    "it starts; a VRN Companion that already runs hands over to it and quits.\n"
    "Everything else is done from its tray menu or its window.\n"
    "\n"
    "  --help     show this text and end\n"
    "  --version  show the program's version and end\n";

}  // namespace

std::optional<int> answerArguments(const std::vector<std::string>& args, std::ostream& out, std::ostream& errors) {
  if (args.empty()) return std::nullopt;
  if (args.size() == 1 && args[0] == "--help") {
    out << kUsage;
    return 0;
  }
  if (args.size() == 1 && args[0] == "--version") {
    out << "VRN Companion " << programVersion() << "\n";
    return 0;
  }
  // "--help --version" lands here too, though both are known, and the message names the second,
  // "--version".
  if (args.size() > 1) {
    errors << "vrn-companion: one argument at most, not '" << args[1] << "' too\n";
  } else {
    errors << "vrn-companion: unknown argument '" << args[0] << "'\n";
  }
  errors << "Try 'vrn-companion --help'.\n";
  return 2;
}

}  // namespace vrn
