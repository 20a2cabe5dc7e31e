#include "base/version.h"

#include "base/text.h"
#include "build_config.h"

namespace vrn {

// This file holds programVersion() alone: the self-update's tests build a
// second program that links a programVersion() of its own in its place, so
// nothing else the program needs may come from this file.
const std::string& programVersion() {
  static const std::string version = trim(build::kVersionText);
  return version;
}

}  // namespace vrn
