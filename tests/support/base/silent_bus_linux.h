#pragma once
// A session bus that takes every connection and never says a word, as a hung
// keyring daemon would: whoever asks it waits until their own time limit. It
// counts the connections it took.

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "base/unique_fd_linux.h"

namespace vrn::test {

class SilentBus {
 public:
  explicit SilentBus(const std::filesystem::path& socketPath);
  ~SilentBus();
  SilentBus(const SilentBus&) = delete;
  SilentBus& operator=(const SilentBus&) = delete;

  // The bus address to put in DBUS_SESSION_BUS_ADDRESS; empty when the
  // socket could not be made.
  const std::string& address() const { return address_; }
  int connections() const { return connections_; }

 private:
  UniqueFd listener_;
  std::string address_;
  std::thread taker_;
  std::vector<UniqueFd> taken_;  // only the taker thread touches it until it has ended
  std::atomic<int> connections_ = 0;
};

}  // namespace vrn::test
