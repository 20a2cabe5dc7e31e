#include <sys/utsname.h>

#include "base/files.h"
#include "base/system_info.h"

namespace vrn {

SystemInfo systemInfo() {
  SystemInfo info;
  // os-release(5): the first of these two that exists is the one to read.
  for (const char* file : {"/etc/os-release", "/usr/lib/os-release"}) {
    Result<std::string> text = readWholeFile(file, 64u << 10);
    if (!text.ok()) continue;
    info.name = osReleaseName(text.value());
    break;
  }
  if (info.name.empty()) info.name = "Linux";
  utsname names{};
  if (uname(&names) == 0) info.kernel = names.release;
  return info;
}

}  // namespace vrn
