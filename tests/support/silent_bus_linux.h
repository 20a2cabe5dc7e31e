#pragma once
// A session bus that takes connections and never says a word, as a hung
// keyring daemon would: whoever asks it waits until their own time limit.

#include <filesystem>
#include <string>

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

  // Whether someone has connected and now waits for an answer.
  bool hasCaller() const;

 private:
  int listener_;
  std::string address_;
};

}  // namespace vrn::test
