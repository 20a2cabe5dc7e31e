#include "update/self_update.h"

namespace vrn {

namespace {

std::filesystem::path beside(const std::filesystem::path& executable, const char* suffix) {
  std::filesystem::path path = executable;
  path += suffix;
  return path;
}

}  // namespace

void CleanUpdate(const std::filesystem::path& executable) {
  std::error_code ec;
  std::filesystem::remove(beside(executable, ".old"), ec);
  std::filesystem::remove(beside(executable, ".new"), ec);
}

}  // namespace vrn
