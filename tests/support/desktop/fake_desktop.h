#pragma once
// A recording stand-in for the desktop services, for tests of the parts that
// use them. Every call is recorded in order; questions and the folder picker
// answer what the test set beforehand. Safe to call from several threads,
// as actions and the worker do.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "desktop/desktop.h"

namespace vrn::test {

class FakeDesktop final : public Desktop {
 public:
  enum class Kind {
    MessageBox,
    Confirm,
    OpenBrowser,
    OpenSecretAddress,
    OpenFolder,
    ChooseFolder,
    Toast,
    Autostart,
    SetAutostart,
    MendAutostart
  };

  struct Call {
    Kind kind;
    // MessageBox, Confirm, OpenBrowser, OpenSecretAddress: the text or
    // address; OpenFolder: the folder as UTF-8; Toast: title and text.
    std::vector<std::string> texts;
    std::uint32_t flags = 0;  // MessageBox
    bool on = false;          // SetAutostart
  };

  // The answers of the next confirm() and chooseFolder() calls, used in the
  // order set. Without one, confirm() answers false and chooseFolder()
  // answers empty text, as when the box cannot be shown.
  void setNextAnswer(bool yes);
  void setNextFolder(std::string folder);
  // The in-memory autostart entry; setAutostart() changes it too.
  void setAutostartFlag(bool on);
  // openBrowser() fails for every address, as where no browser can start.
  void setBrowserFails(bool fails);

  // While held, a message box or question stays open (its call waits)
  // until released, as one the player has not answered yet.
  void holdDialogs();
  void releaseDialogs();
  // The most message boxes and questions that were open at the same time.
  std::size_t mostDialogsAtOnce() const;

  std::vector<Call> calls() const;
  std::vector<Call> callsOf(Kind kind) const;
  void clearCalls();
  // Waits, at most `limit`, until `count` calls of the kind were made; for
  // calls made on another thread. True when they were.
  bool waitForCalls(Kind kind, std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(5)) const;

  void messageBox(const std::string& text, std::uint32_t flags) override;
  bool confirm(const std::string& question) override;
  // Records the call, then keeps the real contract: only http and https
  // addresses are accepted, anything else gives an error.
  Status openBrowser(const std::string& address) override;
  Status openSecretAddress(const std::string& address) override;
  Status openFolder(const std::filesystem::path& folder) override;
  std::string chooseFolder(const std::string& prompt) override;
  void toast(const std::string& title, const std::string& text) override;
  bool autostart() override;
  void setAutostart(bool on) override;
  void mendAutostart() override;

 private:
  void record(Call call);

  mutable std::mutex mu_;
  mutable std::condition_variable changed_;
  std::vector<Call> calls_;
  std::deque<bool> answers_;
  std::deque<std::string> folders_;
  bool autostart_ = false;
  bool browserFails_ = false;
  bool holding_ = false;
  std::size_t dialogsOpen_ = 0;
  std::size_t mostDialogsAtOnce_ = 0;

  // A message box or question on the screen while the call lasts.
  void dialogShown();
};

}  // namespace vrn::test
