#include "tests/support/desktop/fake_tray.h"

#include <gtest/gtest.h>

#include <utility>

namespace vrn::test {

namespace {

std::string flag(bool value) { return value ? "true" : "false"; }

}  // namespace

FakeTray::~FakeTray() {
  if (!ready_.joinable()) return;
  // A thread cannot join itself, so if the tray is destroyed from within the ready callback its
  // thread is let go instead.
  if (ready_.get_id() == std::this_thread::get_id()) {
    ready_.detach();
  } else {
    ready_.join();
  }
}

void FakeTray::run(std::function<void()> onReady, std::function<void()> onExit) {
  record("run");
  // On a thread of its own, onReady may block or call quit() while run() waits below.
  ready_ = std::thread([ready = std::move(onReady)] {
    if (ready) ready();
  });
  {
    std::unique_lock lock(mutex_);
    // The predicate makes run() return at once when quit() came first.
    quitSignal_.wait(lock, [&] { return quit_; });
    // Counted before onExit runs, and even when there is none.
    ++exitCalls_;
  }
  // Called with the lock released, so onExit may use methods that take it.
  if (onExit) onExit();
}

void FakeTray::setIcon(std::span<const unsigned char> ico) {
  // Only the size goes into the line: an icon of 1150 bytes gives "setIcon 1150".
  record("setIcon " + std::to_string(ico.size()));
  std::lock_guard lock(mutex_);
  icon_.assign(ico.begin(), ico.end());
}

void FakeTray::setTooltip(const std::string& text) {
  record("setTooltip " + text);
  std::lock_guard lock(mutex_);
  tooltip_ = text;
}

TrayItem FakeTray::addItem(const std::string& title, const std::string& tooltip) {
  // Added before recording, because the line needs the handle: item 3 titled Open gives "addItem 3
  // Open". The setters below already have a handle and record first.
  const TrayItem item = model_.add(TrayItemKind::normal, title, tooltip, false);
  record("addItem " + std::to_string(item) + " " + title);
  return item;
}

TrayItem FakeTray::addCheckItem(const std::string& title, const std::string& tooltip, bool checked) {
  const TrayItem item = model_.add(TrayItemKind::check, title, tooltip, checked);
  record("addCheckItem " + std::to_string(item) + " " + title + " " + flag(checked));
  return item;
}

void FakeTray::addSeparator() {
  model_.add(TrayItemKind::separator, {}, {}, false);
  record("addSeparator");
}

void FakeTray::setTitle(TrayItem item, const std::string& title) {
  record("setTitle " + std::to_string(item) + " " + title);
  model_.setTitle(item, title);
}

void FakeTray::setEnabled(TrayItem item, bool enabled) {
  record("setEnabled " + std::to_string(item) + " " + flag(enabled));
  model_.setEnabled(item, enabled);
}

void FakeTray::setChecked(TrayItem item, bool checked) {
  record("setChecked " + std::to_string(item) + " " + flag(checked));
  model_.setChecked(item, checked);
}

void FakeTray::setVisible(TrayItem item, bool visible) {
  record("setVisible " + std::to_string(item) + " " + flag(visible));
  model_.setVisible(item, visible);
}

void FakeTray::setLeftClick(std::function<void()> handler) {
  record(handler ? "setLeftClick" : "setLeftClick none");
  std::lock_guard lock(mutex_);
  leftClick_ = std::move(handler);
}

void FakeTray::showIcon() {
  record("showIcon");
  std::lock_guard lock(mutex_);
  iconUp_ = true;
}

std::optional<TrayItem> FakeTray::waitClick(std::span<const TrayItem> items) { return clicks_.wait(items); }

void FakeTray::quit() {
  // record() takes mutex_ itself, so it comes before the lock. Repeated calls are each recorded,
  // but only the first one closes the clicks and wakes run().
  record("quit");
  std::lock_guard lock(mutex_);
  if (quit_) return;
  quit_ = true;
  clicks_.close();
  quitSignal_.notify_all();
}

bool FakeTray::iconShown() {
  std::lock_guard lock(mutex_);
  return iconUp_ && iconShown_;
}

void FakeTray::setIconShown(bool shown) {
  std::lock_guard lock(mutex_);
  iconShown_ = shown;
}

TrayEntry FakeTray::item(TrayItem item) const {
  auto entry = model_.entry(item);
  if (!entry) {
    // Marks the test as failed without ending it, so the caller goes on with a default entry.
    ADD_FAILURE() << "the fake tray has no item " << item;
    return {};
  }
  return *entry;
}

std::vector<TrayEntry> FakeTray::entries() const { return model_.entries(); }

std::vector<std::string> FakeTray::visibleTitles() const {
  std::vector<std::string> titles;
  for (const TrayEntry& entry : model_.entries()) {
    if (!entry.visible) continue;
    // Separators have no title and appear as "---"; hidden entries were skipped above.
    titles.push_back(entry.kind == TrayItemKind::separator ? "---" : entry.title);
  }
  return titles;
}

std::optional<TrayItem> FakeTray::find(const std::string& title) const {
  for (const TrayEntry& entry : model_.entries()) {
    // Hidden items match too, and the first of several equal titles wins. Separators are left out
    // because they carry an empty title, which a search for "" would find.
    if (entry.kind != TrayItemKind::separator && entry.title == title) return entry.handle;
  }
  return std::nullopt;
}

std::string FakeTray::tooltip() const {
  std::lock_guard lock(mutex_);
  return tooltip_;
}

std::vector<unsigned char> FakeTray::icon() const {
  std::lock_guard lock(mutex_);
  return icon_;
}

bool FakeTray::hasLeftClick() const {
  std::lock_guard lock(mutex_);
  return static_cast<bool>(leftClick_);
}

std::vector<std::string> FakeTray::calls() const {
  std::lock_guard lock(mutex_);
  return calls_;
}

bool FakeTray::quitCalled() const {
  std::lock_guard lock(mutex_);
  return quit_;
}

int FakeTray::exitCalls() const {
  std::lock_guard lock(mutex_);
  return exitCalls_;
}

bool FakeTray::click(TrayItem item) {
  const auto entry = model_.entry(item);
  // An unknown item or one that is not clickable is refused before it reaches the waiting code.
  if (!entry || !entry->clickable()) return false;
  return clicks_.click(item);
}

bool FakeTray::waitForReader(TrayItem item, std::chrono::milliseconds timeout) const {
  return clicks_.awaitReader(item, timeout);
}

bool FakeTray::clickWhenWaited(TrayItem item, std::chrono::milliseconds timeout) {
  // Waits until some code is waiting for this item and then clicks; on a timeout nothing is
  // clicked and the answer is false.
  return waitForReader(item, timeout) && click(item);
}

bool FakeTray::leftClick() {
  std::function<void()> handler;
  {
    std::lock_guard lock(mutex_);
    // Copied so the handler runs without the lock and may call the tray itself, even to replace
    // the handler.
    handler = leftClick_;
  }
  if (!handler) return false;
  handler();
  return true;
}

void FakeTray::record(std::string line) {
  std::lock_guard lock(mutex_);
  calls_.push_back(std::move(line));
}

}  // namespace vrn::test
