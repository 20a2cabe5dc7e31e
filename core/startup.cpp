#include "core/startup.h"

namespace vrn {

int runProgram() { return 0; }

}  // namespace vrn
