#include "base/version.h"

#include "base/text.h"
#include "build_config.h"

namespace vrn {

const std::string& programVersion() {
  static const std::string version = trim(build::kVersionText);
  return version;
}

}  // namespace vrn
