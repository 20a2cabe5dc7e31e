/*
 * Lets SelfUpdate go on to ReplaceExecutable on this platform.
 */
#include "update/self_update.h"

namespace vrn {

bool programUpdatesItself() { return true; }

}  // namespace vrn
