#include <string>
#include <vector>

#include "program/arguments.h"
#include "program/startup.h"
#include "ui/panel_window.h"

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  // The Linux panel window is this program started once more.
  if (const auto code = vrn::runPanelWindowProcess(args)) return *code;
  if (const auto code = vrn::answerCommandLine(args)) return *code;
  return vrn::runProgram();
}
