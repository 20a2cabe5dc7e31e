#pragma once
// The operating system the program runs on, in the words a report to the
// service's helpers uses. Read afresh at each call; nothing is cached.

#include <string>
#include <string_view>

namespace vrn {

struct SystemInfo {
  // The system and its version: "Debian GNU/Linux 12 (bookworm)",
  // "Windows 10 (10.0.19045)".
  std::string name;
  // Linux: the kernel's release ("6.1.0-13-amd64"); empty on Windows.
  std::string kernel;
  // The Wine version when the Windows build runs under Wine ("8.0"); empty
  // elsewhere. Under Wine `name` is the Windows version the prefix plays.
  std::string wine;
  // Under Wine, the system Wine runs on ("Linux 6.1.0-13-amd64"), where Wine
  // says; empty elsewhere.
  std::string wineHost;
};

SystemInfo systemInfo();

// The system's name from the text of an os-release file (os-release(5)):
// PRETTY_NAME, else NAME and VERSION, else empty. Values may be quoted, with
// the shell's backslash escapes.
std::string osReleaseName(std::string_view text);

// "Windows 11 (10.0.22631)" for the version numbers Windows gives; Windows
// 11 still says 10.0 and is told by its build number.
std::string windowsName(unsigned major, unsigned minor, unsigned build);

}  // namespace vrn
