#include "tests/support/keys/keepassxc_dialog_linux.h"

#include <stdio.h>
#include <stdlib.h>

#include <chrono>
#include <thread>

namespace vrn::test {

namespace {

using namespace std::chrono_literals;

std::string outputOf(const std::string& command) {
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
    ::pclose(pipe);
  }
  return output;
}

// The first window whose name matches, as xdotool numbers it.
std::string windowId(const std::string& pattern) {
  const std::string ids = outputOf("xdotool search --onlyvisible --name '" + pattern + "' 2>/dev/null");
  return ids.substr(0, ids.find('\n'));
}

}  // namespace

std::string windowsNamed(const std::string& pattern) {
  return outputOf("xdotool search --onlyvisible --name '" + pattern + "' getwindowname %@ 2>/dev/null");
}

bool answerAccessRequest(const std::string& key) {
  std::string id;
  for (int wait = 0; wait < 100 && (id = windowId(kAccessRequest)).empty(); ++wait) std::this_thread::sleep_for(100ms);
  if (id.empty()) return false;
  // No window manager runs on the display: the dialog is given the focus
  // by hand, and the key is pressed again should the first press come
  // before the dialog takes it.
  for (int press = 0; press < 5; ++press) {
    (void)::system(("xdotool windowfocus " + id + " 2>/dev/null").c_str());
    std::this_thread::sleep_for(200ms);
    (void)::system(("xdotool key --clearmodifiers " + key + " 2>/dev/null").c_str());
    for (int wait = 0; wait < 10; ++wait) {
      std::this_thread::sleep_for(100ms);
      if (windowId(kAccessRequest).empty()) return true;
    }
  }
  return false;
}

}  // namespace vrn::test
