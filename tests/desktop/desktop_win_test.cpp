// The Windows desktop services with real Win32 calls (run under Wine here).

#include <windows.h>
// After windows.h:
#include <gtest/gtest.h>
#include <knownfolders.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <chrono>
#include <cwctype>
#include <fstream>
#include <future>
#include <optional>
#include <random>
#include <thread>

#include "base/environment.h"
#include "base/files.h"
#include "base/own_executable.h"
#include "base/paths.h"
#include "base/version.h"
#include "base/wide_text_win.h"
#include "desktop/desktop.h"
#include "desktop/shell_link.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// Relative to HKEY_CURRENT_USER, so the same text finds the key below the scratch root as well.
constexpr wchar_t kRunKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr wchar_t kValue[] = L"VRN Companion";

// Points HKEY_CURRENT_USER of this process at a scratch key for the test,
// so the user's real Run key is never touched, and removes it afterwards.
class ScratchCurrentUser {
 public:
  // The random number in the name keeps separate runs from sharing a key. Keys are made through
  // root_ before the override starts; without withRunKey the Run key stays missing, which is a
  // case of its own for the tests.
  explicit ScratchCurrentUser(bool withRunKey) {
    name_ = L"Software\\VRN-Test-" + std::to_wstring(std::random_device{}());
    RegCreateKeyExW(HKEY_CURRENT_USER, name_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &root_, nullptr);
    if (withRunKey) {
      HKEY run = nullptr;
      RegCreateKeyExW(root_, kRunKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &run, nullptr);
      RegCloseKey(run);
    }
    // True only when the scratch key exists and the override took hold. Tests assert ok() before
    // they use a desktop, since its registry calls would otherwise reach the user's real keys.
    overridden_ = root_ != nullptr && RegOverridePredefKey(HKEY_CURRENT_USER, root_) == ERROR_SUCCESS;
  }
  ~ScratchCurrentUser() {
    // The override has to go first: while it lasts, HKEY_CURRENT_USER means the scratch key
    // itself, and the deletion below would look for name_ inside it instead of beside it.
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
    // The buffer starts zeroed and size holds back one wchar_t, so the text handed to the wstring
    // always ends in a null.
    wchar_t data[2048] = {};
    DWORD size = sizeof data - sizeof(wchar_t);
    DWORD type = REG_NONE;
    // RRF_NOEXPAND returns a REG_EXPAND_SZ value as stored. With it \"%SystemRoot%\" compares
    // equal to what a test wrote, where expansion would give the real folder.
    if (RegGetValueW(root_, kRunKey, kValue, RRF_RT_ANY | RRF_NOEXPAND, &type, data, &size) != ERROR_SUCCESS) {
      return {REG_NONE, L""};
    }
    return {type, data};
  }

  // The size is in bytes and, for text, includes the terminating null.
  void setValue(DWORD type, const void* data, DWORD size) { RegSetKeyValueW(root_, kRunKey, kValue, type, data, size); }

 private:
  std::wstring name_;
  HKEY root_ = nullptr;
  bool overridden_ = false;
};

TEST(WindowsDesktopWords, TheAutostartItemNamesWindows) { EXPECT_EQ(autostartTitle(), "Start with Windows"); }

TEST(WindowsAutostart, RoundTripInTheRunKey) {
  ScratchCurrentUser user(true);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();
  EXPECT_FALSE(desktop->autostart());

  desktop->setAutostart(true);
  const auto [type, data] = user.value();
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  // The path is stored in quotes, so that a space in a folder name does not split the command.
  EXPECT_EQ(data, L"\"" + ownExecutablePath().value().wstring() + L"\"");
  EXPECT_TRUE(desktop->autostart());

  desktop->setAutostart(false);
  EXPECT_EQ(user.value().first, static_cast<DWORD>(REG_NONE));
  EXPECT_FALSE(desktop->autostart());
  desktop->setAutostart(false);  // already gone: no error, nothing changes
  EXPECT_FALSE(desktop->autostart());
}

// Reading the state looks at the value's type alone. The path here is not this program's and still
// reads as on; mending a stale path is the work of mendAutostart.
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

TEST(WindowsAutostart, AnEntryWhoseProgramIsGoneIsPointedAtThisProgram) {
  ScratchCurrentUser user(true);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();
  const std::wstring own = L"\"" + ownExecutablePath().value().wstring() + L"\"";
  // The program's own folder serves as a path that surely exists. The entry is kept because
  // something is there, though it is not this executable.
  const std::wstring existing = L"\"" + ownExecutablePath().value().parent_path().wstring() + L"\"";
  struct Case {
    DWORD type;
    std::wstring data;
    std::wstring after;
  };
  // An entry is replaced when its program is clearly missing: quoted, unquoted without spaces, or
  // after expanding variables. The last case is unquoted with spaces and an argument, so where its
  // path ends is open to question, and it has to stay as it is.
  const Case cases[] = {
      {REG_SZ, L"\"C:\\Moved Away\\VRN-Companion.exe\"", own},
      {REG_SZ, L"C:\\MovedAway\\VRN-Companion.exe", own},
      {REG_EXPAND_SZ, L"\"%SystemRoot%\\no-such-vrn.exe\"", own},
      {REG_SZ, existing, existing},                               // another copy that works
      {REG_EXPAND_SZ, L"\"%SystemRoot%\"", L"\"%SystemRoot%\""},  // expanded, it exists
      {REG_SZ, L"C:\\Moved Away\\VRN-Companion.exe --quiet", L"C:\\Moved Away\\VRN-Companion.exe --quiet"},
  };
  for (const Case& c : cases) {
    // Every round overwrites the value left by the one before, so a mended entry cannot make the
    // next case pass.
    user.setValue(c.type, c.data.c_str(), static_cast<DWORD>((c.data.size() + 1) * sizeof(wchar_t)));
    desktop->mendAutostart();
    EXPECT_EQ(user.value().second, c.after) << std::string(c.data.begin(), c.data.end());
  }
  RegDeleteKeyValueW(user.root(), kRunKey, kValue);
  desktop->mendAutostart();
  EXPECT_EQ(user.value().first, static_cast<DWORD>(REG_NONE)) << "no entry is made where there was none";
}

// Turning autostart on without a Run key has no effect: the key is not created, and the state read
// afterwards is still off.
TEST(WindowsAutostart, MissingRunKeyIsNeitherCreatedNorReadAsOn) {
  ScratchCurrentUser user(false);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();
  desktop->setAutostart(true);
  EXPECT_FALSE(user.runKeyExists());
  EXPECT_FALSE(desktop->autostart());
}

constexpr wchar_t kUninstallKey[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\VRN Companion";

// The entry as the installer writes it, of a version the program has left behind.
void writeUninstallEntry(HKEY root, const std::wstring& location) {
  const auto setText = [&](const wchar_t* name, const std::wstring& text) {
    // A wchar_t takes two bytes on Windows, and the one added to the length is the terminating
    // null.
    RegSetKeyValueW(root, kUninstallKey, name, REG_SZ, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
  };
  setText(L"DisplayVersion", L"0.0.1");
  setText(L"InstallLocation", location);
  // Like version 0.0.1, a size of 1 is a marker: a test can tell at once whether the entry was
  // rewritten.
  const DWORD size = 1;
  RegSetKeyValueW(root, kUninstallKey, L"EstimatedSize", REG_DWORD, &size, sizeof size);
}

std::wstring listedVersion(HKEY root) {
  wchar_t data[256] = {};
  DWORD size = sizeof data - sizeof(wchar_t);
  if (RegGetValueW(root, kUninstallKey, L"DisplayVersion", RRF_RT_REG_SZ, nullptr, data, &size) != ERROR_SUCCESS) {
    // No version reads like this, so a missing entry cannot be confused with one that was written.
    return L"(none)";
  }
  return data;
}

DWORD listedSize(HKEY root) {
  // Stays 0 when the value is missing, which differs from the 1 that writeUninstallEntry stores.
  DWORD size = 0;
  DWORD bytes = sizeof size;
  RegGetValueW(root, kUninstallKey, L"EstimatedSize", RRF_RT_REG_DWORD, nullptr, &size, &bytes);
  return size;
}

TEST(WindowsUninstallEntry, FollowsTheProgramThatRunsFromTheInstalledFolderOnly) {
  ScratchCurrentUser user(false);
  ASSERT_TRUE(user.ok());
  const auto desktop = makeDesktop();
  // Runs before any entry has been written, so it shows that mending does not create one.
  desktop->mendUninstallEntry();
  EXPECT_EQ(listedVersion(user.root()), L"(none)") << "no entry is made where the installer made none";

  const fs::path executable = ownExecutablePath().value();
  const std::wstring folder = executable.parent_path().wstring();
  std::wstring shouted = folder;
  for (wchar_t& c : shouted) c = towupper(c);
  struct Case {
    std::wstring location;
    bool follows;
  };
  // The entry follows only if InstallLocation names the folder of the running executable, give or
  // take case and a trailing backslash. Its parent folder does not count, nor does an empty
  // location, so a copy run from elsewhere leaves the installed one's entry alone.
  const Case cases[] = {
      {folder, true},
      {shouted + L"\\", true},  // Windows names folders without regard to case
      {executable.parent_path().parent_path().wstring(), false},
      {L"C:\\Programs\\Another Copy", false},
      {L"", false},
  };
  // Rounded down to whole KiB: a file of 2,500,000 bytes gives 2441. The test uses it as a lower
  // bound, so the listed size may be larger.
  const auto ownKibibytes = static_cast<DWORD>(fs::file_size(executable) / 1024);
  for (const Case& c : cases) {
    // Puts both markers back before each case; otherwise the version mended in one case would
    // still be there in the next.
    writeUninstallEntry(user.root(), c.location);
    desktop->mendUninstallEntry();
    const std::string where(c.location.begin(), c.location.end());
    if (c.follows) {
      EXPECT_EQ(listedVersion(user.root()), toWide(programVersion())) << where;
      EXPECT_GE(listedSize(user.root()), ownKibibytes) << where;
    } else {
      EXPECT_EQ(listedVersion(user.root()), L"0.0.1") << where;
      EXPECT_EQ(listedSize(user.root()), 1U) << where;
    }
  }
}

TEST(WindowsDesktop, OpenBrowserRefusesAnythingButWebAddresses) {
  const auto desktop = makeDesktop();
  for (const char* target : {"file:///C:/Windows/System32/calc.exe", "javascript:alert(1)", R"(C:\Windows\notepad.exe)",
                             "calc.exe & https://talvoweb.com", "shell:startup", ""}) {
    const Status s = desktop->openBrowser(target);
    // Has to be an ASSERT, because error() on the next line is meaningful only for a failed
    // status.
    ASSERT_FALSE(s.ok()) << target;
    EXPECT_EQ(s.error().message(), "only web addresses are opened");
  }
}

// Puts the test's echo program in the place of a program of the system
// folder for the test's length (Wine runs a file put in the place of its
// PowerShell, while it keeps to its built-in rundll32), and a decoy of the same name (not a program
// at all) in the current folder and first on PATH, where a start by bare
// name would find it. Wine's system folder is the test prefix's own; on real
// Windows it is protected and the test is skipped.
class SystemProgramStandIn {
 public:
  SystemProgramStandIn(const std::wstring& relative, const fs::path& scratch) : scratch_(scratch) {
    wchar_t folder[MAX_PATH];
    const UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    target_ = fs::path(std::wstring(folder, length)) / relative;
    backup_ = scratch / "original.exe";
    std::error_code ec;
    fs::copy_file(target_, backup_, fs::copy_options::overwrite_existing, ec);
    // A failed copy is taken to mean that there was no original, and then the destructor puts none
    // back.
    hadOriginal_ = !ec;
    // The echo program is expected beside the test executable.
    const fs::path echo = ownExecutablePath().value().parent_path() / "vrn_echo_args.exe";
    // The error_code overload turns a protected system folder into placed_ == false instead of an
    // exception.
    placed_ = fs::copy_file(echo, target_, fs::copy_options::overwrite_existing, ec) && !ec;

    fs::create_directories(scratch / "decoys");
    const fs::path decoy = scratch / "decoys" / target_.filename();
    std::ofstream(decoy) << "not a program";
    previousFolder_ = fs::current_path();
    fs::current_path(scratch / "decoys");
    // The decoy folder goes in front of the old PATH, which stays usable behind it. The optional
    // lets the variable be set this late, once the folder exists.
    path_.emplace("PATH", pathToUtf8(scratch / "decoys") + ";" + getEnv("PATH").value_or(""));
  }
  ~SystemProgramStandIn() {
    std::error_code ec;
    // Leaves the decoy folder first, since Windows does not remove a folder that is a process's
    // current one and the sandbox is deleted after this object.
    fs::current_path(previousFolder_, ec);
    // A program's file cannot be replaced while Wine still holds it mapped,
    // but it can be moved aside.
    fs::rename(target_, scratch_ / "stand-in.exe", ec);
    // The rename has freed the name, so a plain copy without overwriting is enough to bring the
    // original back.
    if (hadOriginal_) fs::copy_file(backup_, target_, ec);
  }
  SystemProgramStandIn(const SystemProgramStandIn&) = delete;
  SystemProgramStandIn& operator=(const SystemProgramStandIn&) = delete;

  bool placed() const { return placed_; }

  // What the stand-in recorded: its arguments, then the variables named in
  // VRN_ECHO_ENV; empty when it never ran.
  static std::vector<std::string> record(const fs::path& file) {
    // toast does not hand back the started process, so the file itself is the signal: it is polled
    // every 20 ms for up to 20 seconds. If it never appears, the list comes back empty.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!fs::exists(file) && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(200));  // written whole by then
    std::vector<std::string> items;
    const std::string bytes = fs::exists(file) ? test::readFile(file) : std::string();
    // Each item ends with a NUL, so the bytes \"a\", NUL, \"b\", NUL give two items. An empty
    // argument is kept as an empty string, and bytes after the last NUL are left out.
    for (std::size_t start = 0, nul; (nul = bytes.find('\0', start)) != std::string::npos; start = nul + 1) {
      items.push_back(bytes.substr(start, nul - start));
    }
    return items;
  }

 private:
  fs::path scratch_, target_, backup_, previousFolder_;
  bool hadOriginal_ = false;
  bool placed_ = false;
  std::optional<test::ScopedEnv> path_;
};

TEST(WindowsDesktop, WithoutPowerShellChooseFolderIsEmptyAndToastReturns) {
  // Wine's PowerShell is a stub that shows nothing and answers nothing.
  const auto desktop = makeDesktop();
  // Both calls run one after the other on the same thread, so a result also proves that toast
  // returned. The empty string is how chooseFolder reports that no folder was chosen.
  auto choice = std::async(std::launch::async, [&] {
    desktop->toast("Varnhold", "nobody listens");
    return desktop->chooseFolder(kChooseFolderPrompt);
  });
  ASSERT_EQ(choice.wait_for(std::chrono::seconds(60)), std::future_status::ready);
  EXPECT_EQ(choice.get(), "");
}

TEST(WindowsDesktop, ToastTextsReachPowerShellOfTheSystemFolderOnlyThroughItsEnvironment) {
  const test::Sandbox sandbox;
  // Declared after the sandbox, so it is destroyed first and can still reach its backup there.
  SystemProgramStandIn powerShell(L"WindowsPowerShell\\v1.0\\powershell.exe", sandbox.path());
  if (!powerShell.placed()) GTEST_SKIP() << "the system folder is protected";
  const fs::path record = sandbox / "record";
  const test::ScopedEnv to("VRN_ECHO_TO", pathToUtf8(record));
  // The order of these names fixes the order of the recorded values, which follow the program's
  // arguments.
  const test::ScopedEnv env("VRN_ECHO_ENV", "VRN_TOAST_TITLE,VRN_TOAST_TEXT,VRN_INJECTED,VRN_TOAST_APP_ID");

  const std::string title = "Say \"hi\" to $env:USERNAME";
  // A NUL would end the variable early and start one of its own.
  const std::string text =
      std::string("`whoami` costs 12g 34s 56c; exit\r\nline two 'x' \\ \xC3\xBC") + '\0' + "VRN_INJECTED=1";
  makeDesktop()->toast(title, text);
  const std::vector<std::string> items = SystemProgramStandIn::record(record);
  // Three arguments and four variables.
  ASSERT_EQ(items.size(), 7u);
  EXPECT_EQ(items[0], "-NoProfile");
  EXPECT_EQ(items[1], "-Command");
  // The script names the variable and does not contain the text. PowerShell therefore never parses
  // the title or the body as code, whatever quotes or backticks they hold.
  EXPECT_NE(items[2].find("$env:VRN_TOAST_TITLE"), std::string::npos);
  EXPECT_EQ(items[2].find("whoami"), std::string::npos);
  EXPECT_EQ(items[3], title);
  // The NUL is dropped and the text around it joined, so what follows it stays part of the body.
  // The next check confirms that no variable VRN_INJECTED came of it.
  EXPECT_EQ(items[4], "`whoami` costs 12g 34s 56c; exit\r\nline two 'x' \\ \xC3\xBCVRN_INJECTED=1");
  EXPECT_EQ(items[5], "(unset)");
  EXPECT_EQ(items[6], kPowerShellAppId) << "no shortcut of the program's own: PowerShell's name";
}

// A shortcut made through the shell, as the installer makes it; removed
// again by the destructor.
class StartMenuShortcut {
 public:
  // Needs COM initialised on the calling thread; otherwise CoCreateInstance fails and made() stays
  // false.
  explicit StartMenuShortcut(const fs::path& target) {
    PWSTR folder = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_Programs, KF_FLAG_CREATE, nullptr, &folder))) {
      path_ = fs::path(folder) / L"VRN Companion.lnk";
    }
    // Needed whether or not the call above succeeded; a null pointer is allowed here.
    CoTaskMemFree(folder);
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
      return;
    }
    link->SetPath(target.c_str());
    IPersistFile* file = nullptr;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // Stays false without a Start menu path, even if the link object itself was created.
      made_ = !path_.empty() && SUCCEEDED(file->Save(path_.c_str(), TRUE));
      file->Release();
    }
    link->Release();
  }
  ~StartMenuShortcut() {
    std::error_code ec;
    fs::remove(path_, ec);
  }
  StartMenuShortcut(const StartMenuShortcut&) = delete;
  StartMenuShortcut& operator=(const StartMenuShortcut&) = delete;

  bool made() const { return made_; }
  const fs::path& path() const { return path_; }

  // The target as the shell reads it from the file.
  std::wstring target() const {
    // GetPath writes into this fixed buffer. The return below builds a new string up to the first
    // null, because one still padded to MAX_PATH characters would never equal the expected path.
    std::wstring target(MAX_PATH, L'\0');
    IShellLinkW* link = nullptr;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&link)))) {
      return {};
    }
    IPersistFile* file = nullptr;
    bool read = false;
    if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
      // A link that cannot be loaded or has no readable path gives an empty string, which no real
      // target equals.
      read = SUCCEEDED(file->Load(path_.c_str(), STGM_READ)) &&
             SUCCEEDED(link->GetPath(target.data(), MAX_PATH, nullptr, 0));
      file->Release();
    }
    link->Release();
    return read ? std::wstring(target.c_str()) : std::wstring();
  }

 private:
  fs::path path_;
  bool made_ = false;
};

TEST(WindowsDesktop, TheStartMenuShortcutGetsTheProgramsIdAndNotificationsThenCarryIt) {
  // StartMenuShortcut uses COM in its constructor and in target(), so this comes before the first
  // shortcut, and the inner scope ends before CoUninitialize.
  CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
  const test::Sandbox sandbox;
  SystemProgramStandIn powerShell(L"WindowsPowerShell\\v1.0\\powershell.exe", sandbox.path());
  if (!powerShell.placed()) GTEST_SKIP() << "the system folder is protected";
  const test::ScopedEnv env("VRN_ECHO_ENV", "VRN_TOAST_APP_ID");
  const auto desktop = makeDesktop();
  // Each call gets a record file of its own; with a shared one, record() would return at once with
  // the previous notification's data. The app id is the only variable asked for, so it is the last
  // item.
  auto toastId = [&](const std::string& name) {
    const fs::path record = sandbox / name;
    const test::ScopedEnv to("VRN_ECHO_TO", pathToUtf8(record));
    desktop->toast("Varnhold", "a pick");
    const std::vector<std::string> items = SystemProgramStandIn::record(record);
    return items.empty() ? std::string("(no notification)") : items.back();
  };

  desktop->mendStartMenuShortcut();  // no shortcut: nothing is made
  {
    const fs::path target = ownExecutablePath().value();
    const StartMenuShortcut shortcut(target);
    ASSERT_TRUE(shortcut.made());
    EXPECT_EQ(shellLinkAppId(test::readFile(shortcut.path())), std::nullopt) << "Wine's shell keeps no id";
    // A shortcut alone is not enough: as long as it carries no id, notifications go out under
    // PowerShell's.
    EXPECT_EQ(toastId("without-id"), kPowerShellAppId);

    desktop->mendStartMenuShortcut();
    // The same file now holds the id, and the next check makes sure that adding it did not damage
    // the link.
    EXPECT_EQ(shellLinkAppId(test::readFile(shortcut.path())), kAppUserModelId);
    EXPECT_EQ(shortcut.target(), target.wstring()) << "the shell still reads the shortcut";
    EXPECT_EQ(toastId("with-id"), kAppUserModelId);
  }
  // The shortcut's destructor has deleted the file by now. The same desktop object falls back to
  // PowerShell's id, so the id it found earlier is not kept for later notifications.
  EXPECT_EQ(toastId("removed"), kPowerShellAppId);
  CoUninitialize();
}

}  // namespace
}  // namespace vrn
