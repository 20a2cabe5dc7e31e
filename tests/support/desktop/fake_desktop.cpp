/*
 * Plays the desktop for tests: actions are recorded in calls_ with their arguments and answered
 * from values planted beforehand. mu_ guards this state, and changed_ wakes both the tests waiting
 * for calls and the dialogs being held open. A test usually plants an answer, starts the code
 * under test, waits for its call and then looks at the list.
 */
#include "tests/support/desktop/fake_desktop.h"

#include <algorithm>
#include <iterator>

#include "base/paths.h"

namespace vrn::test {

// Answers queue up, and each confirm takes the oldest; once they run out, confirm says no.
void FakeDesktop::setNextAnswer(bool yes) {
  const std::lock_guard lock(mu_);
  answers_.push_back(yes);
}

void FakeDesktop::setNextFolder(std::string folder) {
  const std::lock_guard lock(mu_);
  folders_.push_back(std::move(folder));
}

// Plants the flag without recording a call, unlike setAutostart.
void FakeDesktop::setAutostartFlag(bool on) {
  const std::lock_guard lock(mu_);
  autostart_ = on;
}

std::vector<FakeDesktop::Call> FakeDesktop::calls() const {
  const std::lock_guard lock(mu_);
  return calls_;
}

std::vector<FakeDesktop::Call> FakeDesktop::callsOf(Kind kind) const {
  const std::lock_guard lock(mu_);
  std::vector<Call> out;
  std::copy_if(calls_.begin(), calls_.end(), std::back_inserter(out), [&](const Call& c) { return c.kind == kind; });
  return out;
}

void FakeDesktop::clearCalls() {
  const std::lock_guard lock(mu_);
  calls_.clear();
}

// Counts the calls of this kind since the last clearCalls, earlier ones included: with two already
// on the list, a wait for 2 returns at once. False when the limit passes first.
bool FakeDesktop::waitForCalls(Kind kind, std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return changed_.wait_for(lock, limit, [&] {
    return static_cast<std::size_t>(
               std::count_if(calls_.begin(), calls_.end(), [&](const Call& c) { return c.kind == kind; })) >= count;
  });
}

void FakeDesktop::record(Call call) {
  {
    const std::lock_guard lock(mu_);
    calls_.push_back(std::move(call));
  }
  // Wakes every waiter, because waitForCalls and held dialogs share changed_ and each checks its
  // own condition.
  changed_.notify_all();
}

// Dialogs shown from now on block their calling thread until releaseDialogs; that wait has no time
// limit.
void FakeDesktop::holdDialogs() {
  const std::lock_guard lock(mu_);
  holding_ = true;
}

void FakeDesktop::releaseDialogs() {
  {
    const std::lock_guard lock(mu_);
    holding_ = false;
  }
  changed_.notify_all();
}

std::size_t FakeDesktop::mostDialogsAtOnce() const {
  const std::lock_guard lock(mu_);
  return mostDialogsAtOnce_;
}

// Two threads in here while dialogs are held raise dialogsOpen_ from 0 to 2 and the highest count
// to 2; after the release the first falls back to 0 and the highest stays 2. The wait gives up
// mu_, so other calls can still be recorded meanwhile.
void FakeDesktop::dialogShown() {
  std::unique_lock lock(mu_);
  mostDialogsAtOnce_ = std::max(mostDialogsAtOnce_, ++dialogsOpen_);
  changed_.wait(lock, [&] { return !holding_; });
  --dialogsOpen_;
}

void FakeDesktop::messageBox(const std::string& text, std::uint32_t flags) {
  // Recorded before the dialog can block, so waitForCalls sees it while it is still open.
  record({Kind::MessageBox, {text}, flags});
  dialogShown();
}

// The answer is taken before the call is recorded, so a test that sees the call and then queues
// another answer sets it for the next question. The lock ends before record, which takes it again.
bool FakeDesktop::confirm(const std::string& question) {
  bool answer = false;
  {
    const std::lock_guard lock(mu_);
    if (!answers_.empty()) {
      answer = answers_.front();
      answers_.pop_front();
    }
  }
  record({Kind::Confirm, {question}});
  dialogShown();
  return answer;
}

void FakeDesktop::setBrowserFails(bool fails) {
  const std::lock_guard lock(mu_);
  browserFails_ = fails;
}

Status FakeDesktop::openBrowser(const std::string& address) {
  // Recorded even when the address is refused below.
  record({Kind::OpenBrowser, {address}});
  if (!isWebAddress(address)) return Error("only web addresses are opened");
  const std::lock_guard lock(mu_);
  if (browserFails_) return Error("no browser starts here");
  return {};
}

// setBrowserFails has no effect here; only the address check can fail.
Status FakeDesktop::openSecretAddress(const std::string& address) {
  record({Kind::OpenSecretAddress, {address}});
  if (!isWebAddress(address)) return Error("only web addresses are opened");
  return {};
}

Status FakeDesktop::openFolder(const std::filesystem::path& folder) {
  record({Kind::OpenFolder, {pathToUtf8(folder)}});
  return {};
}

// Empty when no folder is queued. holdDialogs neither blocks nor counts this one, as it does not
// go through dialogShown.
std::string FakeDesktop::chooseFolder(const std::string& prompt) {
  std::string folder;
  {
    const std::lock_guard lock(mu_);
    if (!folders_.empty()) {
      folder = std::move(folders_.front());
      folders_.pop_front();
    }
  }
  record({Kind::ChooseFolder, {prompt}});
  return folder;
}

void FakeDesktop::toast(const std::string& title, const std::string& text) { record({Kind::Toast, {title, text}}); }

bool FakeDesktop::autostart() {
  bool on = false;
  {
    const std::lock_guard lock(mu_);
    on = autostart_;
  }
  record({Kind::Autostart, {}});
  return on;
}

// The flag changes before the call is recorded, so a test woken by the call already finds the new
// value.
void FakeDesktop::setAutostart(bool on) {
  {
    const std::lock_guard lock(mu_);
    autostart_ = on;
  }
  record({Kind::SetAutostart, {}, 0, on});
}

void FakeDesktop::mendAutostart() { record({Kind::MendAutostart, {}}); }

}  // namespace vrn::test
