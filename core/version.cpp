/*
 * Trims the build's version text once, on first call, then shares it.
 */
#include "core/version.h"

#include "build_config.h"
#include "core/text.h"

namespace vrn {

const std::string& programVersion() {
  static const std::string version = trim(build::kVersionText);
  return version;
}

}  // namespace vrn
