#pragma once

namespace vrn {

// The program's entry: the single-instance guard, then the tray facility with
// the start-up routine and the main loop. Returns the process exit code.
int runProgram();

}  // namespace vrn
