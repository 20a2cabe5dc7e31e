// The Windows desktop services with real Win32 calls (run under Wine here).

#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <random>
#include <thread>

#include "base/environment.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/wide_text_win.h"
#include "desktop/desktop.h"
#include "tests/support/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"VRN Companion";

// Points HKEY_CURRENT_USER of this process at a scratch key for the test,
// so the user's real Run key is never touched, and removes it afterwards.
class ScratchCurrentUser {
 public:
  explicit ScratchCurrentUser(bool withRunKey) {
    name_ = L"Software\\VRN-Test-" + std::to_wstring(std::random_device{}());
    RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    if (withRunKey) {
      HKEY run = nullptr;
      RegCreateKeyExW(root_, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr);
      RegCloseKey(run);
    }
    overridden_ = root_ != nullptr && RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
  }
  ~ScratchCurrentUser() {
    if (overridden_) RegOverridePredefKey(HKEY_CURRENT_USER, nullptr);
    if (root_ != nullptr) RegCloseKey(root_);
    RegDeleteTreeW(HKEY_CURRENT_USER, name_.c_str());
  }
  ScratchCurrentUser(const ScratchCurrentUser&) = delete;
  ScratchCurrentUser& operator=(const ScratchCurrentUser&) = delete;

  bool ok() const { return overridden_; }
  HKEY root() const { return root_; }

  bool runKeyExists() const {
    HKEY run = nullptr;
    if (RegOpenKeyExW(root_, kRunKey, 0, KEY_READ, &run) != ERROR_SUCCESS) return false;
    RegCloseKey(run);
    return true;
  }

  // The value's type and data, or REG_NONE when it is missing.
  std::pair<DWORD, std::wstring> value() const {
    wchar_t data[2048] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = REG_NONE;
    if (RegGetValueW(root_, kRunKey, kValue, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS) {
      return {REG_NONE, L""};
    }
    return {type, data};
  }

  void setValue(DWORD type, const void* data, DWORD size) {
    RegSetKeyValueW(root_, kRunKey, kValue, type, data, size);
  }

 private:
  std::wstring name_;
  HKEY root_ = nullptr;
  bool overridden_ = false;
};

TEST(WindowsAutostart, RoundTripInTheRunKey) {
  ScratchCurrentUser user(true);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();
  EXPECT_FALSE(desktop->autostart());

  desktop->setAutostart(true);
  const auto [type, data] = user.value();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(data, L"\"" + ownExecutablePath().value().wstring() + L"\"");
  EXPECT_TRUE(desktop->autostart());

  desktop->setAutostart(false);
  EXPECT_EQ(user.value().first, static_cast<DWORD>(REG_NONE));
  EXPECT_FALSE(desktop->autostart());
  desktop->setAutostart(false);  // already gone: no error, nothing changes
  EXPECT_FALSE(desktop->autostart());
}

TEST(WindowsAutostart, AnyStringValueReadsOnAndOtherTypesOff) {
  ScratchCurrentUser user(true);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();

  const std::wstring elsewhere = L"\"D:\\Old Copy\\VRN-Companion.exe\"";
  const auto bytes = static_cast<DWORD>((elsewhere.size() + 1) * sizeof(wchar_t));
  user.setValue(REG_SZ, elsewhere.c_str(), bytes);
  EXPECT_TRUE(desktop->autostart());
  user.setValue(REG_EXPAND_SZ, elsewhere.c_str(), bytes);
  EXPECT_TRUE(desktop->autostart());
  const DWORD one = 1;
  user.setValue(REG_DWORD, &one, sizeof one);
  EXPECT_FALSE(desktop->autostart());
}

TEST(WindowsAutostart, MissingRunKeyIsNeitherCreatedNorReadAsOn) {
  ScratchCurrentUser user(false);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();
  desktop->setAutostart(true);
  EXPECT_FALSE(user.runKeyExists());
  EXPECT_FALSE(desktop->autostart());
}

TEST(WindowsDesktop, OpenBrowserRefusesAnythingButWebAddresses) {
  const auto desktop = makeDesktop();
  for (const char* target : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", R"(C:\Windows\notepad.exe)",
                             "calc.exe & https://talvoweb.com", "shell:startup", ""}) {
    const Status s = desktop->openBrowser(target);
    ASSERT_FALSE(s.ok()) << target;
    EXPECT_EQ(s.error().message(), "only web addresses are opened");
  }
}

TEST(WindowsDesktop, WithoutPowerShellChooseFolderIsEmptyAndToastReturns) {
  // PowerShell is found only through PATH; Wine's stand-in lies there too.
  const test::ScopedEnv path("PATH", "C:\\windows\\system32");
  const auto desktop = makeDesktop();
  auto choice = std::async(std::launch::async, [&] {
    desktop->toast("Varnhold", "nobody listens");
    return desktop->chooseFolder();
  });
  ASSERT_EQ(choice.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(choice.get(), "");
}

TEST(WindowsDesktop, ToastTextsReachTheScriptOnlyThroughItsEnvironment) {
  // A stand-in "powershell.exe" first on PATH records its arguments and the
  // two variables into a file.
  const test::Sandbox sandbox;
  const fs::path exe = ownExecutablePath().value();
  fs::create_directories(sandbox / "bin");
  fs::copy_file(exe.parent_path() / "vrn_echo_args.exe", sandbox / "bin" / "powershell.exe");
  const fs::path record = sandbox / "record";
  const test::ScopedEnv path("PATH", pathToUtf8(sandbox / "bin") + ";" + getEnv("PATH").value_or(""));
  const test::ScopedEnv to("VRN_ECHO_TO", pathToUtf8(record));
  const test::ScopedEnv env("VRN_ECHO_ENV", "VRN_TOAST_TITLE,VRN_TOAST_TEXT");

  const std::string title = "Say \"hi\" to $env:USERNAME";
  const std::string text = "`whoami` costs 12g 34s 56c; exit\r\nline two 'x' \\ \xC3\xBC";
  makeDesktop()->toast(title, text);
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!fs::exists(record) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(fs::exists(record));
  std::vector<std::string> items;
  const std::string bytes = test::readFile(record);
  for (std::size_t start = 0, nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1) {
    items.push_back(bytes.substr(start, nul - start));
  }
  ASSERT_EQ(items.size(), 5u);
  EXPECT_EQ(items[0], "-NoProfile");
  EXPECT_EQ(items[1], "-Command");
  EXPECT_NE(items[2].find("$env:VRN_TOAST_TITLE"), std::string::npos);
  EXPECT_EQ(items[2].find("whoami"), std::string::npos);
  EXPECT_EQ(items[3], title);
  EXPECT_EQ(items[4], text);
}

}  // namespace
}  // namespace vrn
