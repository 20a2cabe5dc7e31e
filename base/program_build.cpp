#include "base/text.h"
#include "base/version.h"
#include "build_config.h"

namespace vrn {

const std::string& programBuild() {
  static const std::string text = [] {
    // A build without a build type leaves the comma alone at the end.
    std::string words = trim(build::kBuild);
    if (words.ends_with(',')) words.pop_back();
    return words;
  }();
  return text;
}

}  // namespace vrn
