/*
 * Tells SelfUpdate to refuse before it downloads or replaces anything.
 */
#include "update/self_update.h"

namespace vrn {

bool programUpdatesItself() { return false; }

}  // namespace vrn
