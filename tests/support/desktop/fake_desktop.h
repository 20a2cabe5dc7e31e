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
    // address; OpenFolder: the folder as UTF-8; Toast: title, text and page.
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
  std::string chooseFolder() override;
  void toast(const std::string& title, const std::string& text, const std::string& page) override;
  void prepareNotifications(std::span<const unsigned char> icon, std::function<void()> openWindow) override;
  // What a click on a notification that names no page does, as the program
  // prepared it; false when it prepared nothing to do.
  bool clickNoticeWithoutPage() const;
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
  std::function<void()> openWindow_;
};

}  // namespace vrn::test
