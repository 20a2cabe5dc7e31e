#pragma once
// Starting other programs. Texts handed to another process travel as data
// (arguments, environment variables), never inside a command's text: no shell
// is involved on either platform.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/result.h"

namespace vrn {

struct ProcessOptions {
  // Added to the program's own environment; later entries take precedence.
  // A name holding "=" or NUL (or none at all) refuses the start; a NUL in a
  // value is dropped, since it would end the entry early and let the rest
  // become a variable of its own in the child.
  std::vector<std::pair<std::string, std::string>> extraEnvironment;
  // Windows: no console window (CREATE_NO_WINDOW).
  bool hideWindow = true;
};

// Starts the program (found on the search path when the name has no folder)
// and returns at once; the program is not waited for.
Status startDetached(const std::string& program, const std::vector<std::string>& args,
                     const ProcessOptions& options = {});

using Environment = std::vector<std::pair<std::string, std::string>>;

// The extra entries as a child may receive them, checked as ProcessOptions
// describes; both platforms' starts go through it.
Result<Environment> safeEnvironment(const Environment& extra);

struct ProcessOutput {
  int exitCode = -1;
  std::string standardOutput;
};

// Runs the program, waits for it to end and collects its standard output.
Result<ProcessOutput> runAndCapture(const std::string& program, const std::vector<std::string>& args,
                                    const ProcessOptions& options = {});

}  // namespace vrn
