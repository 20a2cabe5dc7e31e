#include <string>
#include <vector>

#include "program/startup.h"
#include "ui/panel_window.h"

int main(int argc, char** argv) {
  // The Linux panel window is this program started once more.
  if (const auto code = vrn::runPanelWindowProcess(std::vector<std::string>(argv + 1, argv + argc))) return *code;
  return vrn::runProgram();
}
