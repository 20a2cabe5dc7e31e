// The Linux desktop services against stand-in zenity and xdg-open scripts put first on PATH: each records its arguments
// (one file per call, NUL-separated), keeps a copy of the file its first argument names (as a browser would read it)
// and answers what the test chose.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <optional>
#include <thread>

#include "base/own_executable.h"
#include "base/paths.h"
#include "base/process.h"
#include "base/unique_fd_linux.h"
#include "desktop/desktop.h"
#include "desktop/forwarding_page_linux.h"
#include "tests/support/base/sandbox.h"
#include "tests/support/base/silent_bus_linux.h"
#include "tests/support/desktop/bus_service_linux.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

// PATH is replaced before desktop_ is made, but the scripts are written in the constructor's body,
// after it. A desktop that looked for its tools once, when it was made, would not find them; they
// have to be looked up at each call.
class LinuxDesktopTest : public ::testing::Test {
 protected:
  // The system folders stay on PATH after the sandbox because the scripts themselves need cat, cp
  // and mv.
  LinuxDesktopTest() : path_("PATH", pathToUtf8(sandbox_ / "bin") + ":/usr/bin:/bin") {
    for (const char* tool : {"zenity", "xdg-open"}) writeStandIn(tool);
  }

  void writeStandIn(const std::string& tool) {
    // The record is written under a .part name and renamed last, so whoever sees it sees it whole,
    // and the .page copy is there by then too. The shell's process number in the name keeps calls
    // apart. The folder's path lands between single quotes in the script, so it must not contain
    // one itself.
    const std::string calls = pathToUtf8(sandbox_ / "calls");
    fs::create_directories(sandbox_ / "calls");
    const fs::path script = sandbox_.write("bin/" + tool,
                                           "#!/bin/sh\n"
                                           "calls='" +
                                               calls +
                                               "'\n"
                                               "f=\"$calls/" +
                                               tool +
                                               ".$$\"\n"
                                               "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > \"$f.part\"\n"
                                               "[ -f \"$1\" ] && cp \"$1\" \"$f.page\"\n"
                                               "mv \"$f.part\" \"$f\"\n"
                                               "[ -f \"$calls/" +
                                               tool + ".out\" ] && cat \"$calls/" + tool +
                                               ".out\"\n"
                                               "[ -f \"$calls/" +
                                               tool + ".exit\" ] && exit \"$(cat \"$calls/" + tool +
                                               ".exit\")\"\n"
                                               "exit 0\n");
    // Without the execute permission the script would not be run as a program.
    fs::permissions(script, fs::perms::owner_all);
  }

  // What the stand-in answers next: its standard output and exit code.
  void answer(const std::string& tool, const std::string& output, int exitCode) {
    // The answer stays in force for every later call of the tool until clearCalls() removes it or
    // another one replaces it.
    sandbox_.write("calls/" + tool + ".out", output);
    sandbox_.write("calls/" + tool + ".exit", std::to_string(exitCode));
  }

  // Reads the finished records back, one argument list for each call. They come in the order the
  // directory gives them, which need not be the order of the calls.
  std::vector<Args> calls(const std::string& tool) const {
    std::vector<Args> out;
    for (const auto& entry : fs::directory_iterator(sandbox_ / "calls")) {
      const std::string name = pathToUtf8(entry.path().filename());
      // For zenity.4711 this leaves 4711. The minimum keeps substr from throwing on names shorter
      // than the tool's.
      const std::string pid = name.substr(std::min(name.size(), tool.size() + 1));
      // The folder also holds names such as zenity.out, zenity.exit and zenity.4711.part; only a
      // rest made of digits is a finished call.
      if (!name.starts_with(tool + ".") || pid.empty() || !std::all_of(pid.begin(), pid.end(), ::isdigit)) continue;
      const std::string bytes = test::readFile(entry.path());
      Args args;
      std::size_t start = 0;
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Every argument ends with a NUL, so an empty argument is kept as an empty string and
        // newlines inside one do no harm.
        if (bytes[i] == '\0') {
          args.push_back(bytes.substr(start, i - start));
          start = i + 1;
        }
      }
      out.push_back(args);
    }
    return out;
  }

  // For stand-ins started without waiting; bounded.
  std::vector<Args> waitForCalls(const std::string& tool, std::size_t count) const {
    // Looks every 20 ms and gives up after 10 seconds, returning what is there. The caller has to
    // check the count itself.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls(tool).size() < count && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return calls(tool);
  }

  void clearCalls() {
    // Takes the prepared answers away along with the records, so answer() must come after it. The
    // folder is made again because both the scripts and calls() need it to exist.
    fs::remove_all(sandbox_ / "calls");
    fs::create_directories(sandbox_ / "calls");
  }

  // Expects the option and its value as two arguments. An option that is absent or comes last
  // gives a text no test expects, so the comparison fails readably.
  static std::string valueAfter(const Args& args, const std::string& option) {
    const auto it = std::find(args.begin(), args.end(), option);
    return it != args.end() && it + 1 != args.end() ? *(it + 1) : "(missing)";
  }

  // Declared in the order of need: the sandbox holds the scripts, PATH points into it, and the
  // desktop is made last and destroyed first.
  test::Sandbox sandbox_;
  test::ScopedEnv path_;
  std::unique_ptr<Desktop> desktop_ = makeDesktop();
};

TEST_F(LinuxDesktopTest, OpenBrowserRefusesAnythingButWebAddresses) {
  for (const char* target : {"file:///etc/passwd", "javascript:alert(1)", "/usr/bin/xterm", "xterm -e sh", ""}) {
    EXPECT_FALSE(desktop_->openBrowser(target).ok()) << target;
  }
  // The space, quotes, ampersand and dollar sign would all be altered by a shell. The record must
  // show them unchanged in a single argument.
  const std::string address = "https://talvoweb.com/item/19019?x=\"a b\"&y=$z";
  ASSERT_TRUE(desktop_->openBrowser(address).ok());
  // The refused targets are covered here as well: had one of them started the tool, there would be
  // more than one record.
  const auto recorded = waitForCalls("xdg-open", 1);
  // Only the web address reached the handler.
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], Args{address});
}

// Over SSH or in a container no browser can show a page: the person who
// started the program reads where to open it, once for each address.
TEST_F(LinuxDesktopTest, WithoutADisplayTheAddressIsToldOnStandardErrorOnce) {
  // Both variables have to go, as either one alone can stand for a display.
  const test::ScopedEnv noDisplay("DISPLAY", std::nullopt);
  const test::ScopedEnv noWayland("WAYLAND_DISPLAY", std::nullopt);
  const std::string pairing = "https://talvoweb.com/pair?code=AB12";
  const std::string panel = "http://127.0.0.1:47000/secret/";
  testing::internal::CaptureStderr();
  // The addresses alternate, so remembering just the last one told would print four lines. Every
  // call still reports failure, including the silent repeats.
  for (const std::string& address : {pairing, panel, pairing, panel}) {
    EXPECT_FALSE(desktop_->openBrowser(address).ok()) << address;
  }
  const auto told = [](const std::string& address) {
    return "VRN Companion: there is no display here - open " + address + " in a browser\n";
  };
  EXPECT_EQ(testing::internal::GetCapturedStderr(), told(pairing) + told(panel));
  EXPECT_TRUE(calls("xdg-open").empty());
}

TEST_F(LinuxDesktopTest, OpenFolderShowsOnlyAFolder) {
  // The space in the name shows that the path is passed on as one argument.
  const fs::path folder = sandbox_ / "VRN backups";
  fs::create_directories(folder);
  // The script lies inside the very folder that may be opened; being a file is what gets it
  // refused.
  EXPECT_FALSE(desktop_->openFolder(sandbox_.write("VRN backups/run.sh", "#!/bin/sh\n")).ok());
  ASSERT_TRUE(desktop_->openFolder(folder).ok());
  const auto recorded = waitForCalls("xdg-open", 1);
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_EQ(recorded[0], Args{pathToUtf8(folder)});
}

TEST_F(LinuxDesktopTest, ConfirmAnswersFromTheExitCode) {
  const std::string question =
      "World of Warcraft was found here:\n\n/home/j\xC3\xB6rg/Games/<World> & \"Warcraft\"\n\nUse this folder?";
  // Exit code 0 alone means yes. Any other code tried here, whatever its cause, must count as no.
  const std::pair<int, bool> cases[] = {{0, true}, {1, false}, {5, false}, {255, false}};
  for (const auto& [exitCode, expected] : cases) {
    SCOPED_TRACE(exitCode);
    clearCalls();
    answer("zenity", "", exitCode);
    // The call returns an answer taken from the exit code, so the dialog has ended by then and its
    // record can be read without waiting.
    EXPECT_EQ(desktop_->confirm(question), expected);
    const auto recorded = calls("zenity");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].front(), "--question");
    EXPECT_EQ(valueAfter(recorded[0], "--title"), "VRN Companion");
    EXPECT_EQ(valueAfter(recorded[0], "--text"), question);
    // The folder name holds angle brackets and an ampersand, which the dialog would otherwise try
    // to read as markup.
    EXPECT_NE(std::find(recorded[0].begin(), recorded[0].end(), "--no-markup"), recorded[0].end());
  }
}

TEST_F(LinuxDesktopTest, MessageBoxKindFollowsTheIcon) {
  const std::pair<std::uint32_t, const char*> cases[] = {{kIconInformation, "--info"}, {kIconWarning, "--warning"}};
  const std::string text = "That folder has no _forever_ folder inside. <i>Choose</i> C:\\the\\folder.";
  for (const auto& [flags, kind] : cases) {
    SCOPED_TRACE(kind);
    clearCalls();
    desktop_->messageBox(text, flags);
    const auto recorded = calls("zenity");
    ASSERT_EQ(recorded.size(), 1u);
    EXPECT_EQ(recorded[0].front(), kind);
    EXPECT_EQ(valueAfter(recorded[0], "--text"), text);
    EXPECT_NE(std::find(recorded[0].begin(), recorded[0].end(), "--no-markup"), recorded[0].end());
  }
}

TEST_F(LinuxDesktopTest, ChooseFolderTrimsTheAnswerAndIsEmptyOnCancel) {
  struct Case {
    std::string output;
    int exitCode;
    std::string expected;
  };
  // The exit code decides before the output does: the third row prints a path but ends with 5, so
  // the path is ignored. Success without output gives an empty answer too.
  const Case cases[] = {
      {"/home/j\xC3\xB6rg/Games/World of Warcraft\n", 0, "/home/j\xC3\xB6rg/Games/World of Warcraft"},
      {"", 1, ""},               // cancelled
      {"/home/x/wow\n", 5, ""},  // failed
      {"", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.output + "/" + std::to_string(c.exitCode));
    clearCalls();
    answer("zenity", c.output, c.exitCode);
    EXPECT_EQ(desktop_->chooseFolder(kChooseFolderPrompt), c.expected);
  }
  // Every pass cleared the records, so this is the call of the last row alone.
  const auto recorded = calls("zenity");
  ASSERT_EQ(recorded.size(), 1u);
  EXPECT_NE(std::find(recorded[0].begin(), recorded[0].end(), "--file-selection"), recorded[0].end());
  EXPECT_NE(std::find(recorded[0].begin(), recorded[0].end(), "--directory"), recorded[0].end());
  EXPECT_EQ(valueAfter(recorded[0], "--title"), "Choose your World of Warcraft folder (the one that holds _forever_)");
}

TEST_F(LinuxDesktopTest, WithoutZenityQuestionsAnswerNoAtOnce) {
  // A PATH that holds no zenity at all, so a real one elsewhere cannot show
  // a dialog either.
  fs::create_directories(sandbox_ / "empty");
  // Replaces the fixture's PATH as a whole, system folders included, until the end of this test.
  const test::ScopedEnv onlyEmpty("PATH", pathToUtf8(sandbox_ / "empty"));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(desktop_->confirm("Install it?"));
  EXPECT_EQ(desktop_->chooseFolder(kChooseFolderPrompt), "");
  // These two return nothing to check; the point is that they come back without a dialog program.
  desktop_->inform("An older VRN Companion is still running.");
  desktop_->toast("Varnhold", "nobody listens");
  EXPECT_FALSE(desktop_->openBrowser("https://talvoweb.com").ok());
  // Only a bound against a hang: with no dialog program there is nothing
  // that could wait for an answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// The address a forwarding page sends the browser to, taken from its
// refresh line with the page's escapes undone; empty when it has none.
std::string forwardedTo(const std::string& page) {
  const std::string marker = "url=";
  const std::size_t start = page.find(marker);
  if (start == std::string::npos) return {};
  // Cuts from behind the marker to the next plain quote. That quote ends the attribute, because a
  // quote belonging to the address is written as an entity.
  const std::string escaped = page.substr(start + marker.size(), page.find('"', start) - start - marker.size());
  const std::pair<std::string, char> entities[] = {
      {"&quot;", '"'}, {"&apos;", '\''}, {"&lt;", '<'}, {"&gt;", '>'}, {"&amp;", '&'}};
  std::string out;
  // One pass from left to right, so an undone character is not read again: &amp;lt; becomes &lt;
  // and not a bare angle bracket, as the scan goes on behind the whole entity.
  for (std::size_t i = 0; i < escaped.size();) {
    const auto entity = std::find_if(std::begin(entities), std::end(entities),
                                     [&](const auto& e) { return escaped.compare(i, e.first.size(), e.first) == 0; });
    out += entity != std::end(entities) ? entity->second : escaped[i];
    i += entity != std::end(entities) ? entity->first.size() : 1;
  }
  return out;
}

// Gives the permission bits without the file type, and looks at a link itself rather than its
// target. A path that cannot be examined gives 0, which no expected mode here equals.
unsigned modeOf(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0 ? info.st_mode & 07777 : 0;
}

// The panel's address holds its secret: the browser gets a page that
// forwards to it, never the address itself.
class LinuxSecretAddressTest : public LinuxDesktopTest {
 protected:
  // The base class has already made desktop_ when XDG_RUNTIME_DIR is set here, and the folder
  // itself comes later still, in this body. The desktop therefore has to read the variable when it
  // writes a page.
  LinuxSecretAddressTest() {
    writeStandIn("browser");
    fs::create_directory(run_);
    // The runtime folder belongs to the user alone; replace sets exactly these rights, whatever
    // the umask left.
    fs::permissions(run_, fs::perms::owner_all, fs::perm_options::replace);
  }

  // The copies the stand-in kept of the files it was handed.
  std::vector<std::string> pagesReadBy(const std::string& tool) const {
    std::vector<std::string> pages;
    for (const auto& entry : fs::directory_iterator(sandbox_ / "calls")) {
      const std::string name = pathToUtf8(entry.path().filename());
      // Here the .page copies are wanted, which calls() leaves out.
      if (name.starts_with(tool + ".") && name.ends_with(".page")) pages.push_back(test::readFile(entry.path()));
    }
    return pages;
  }

  // Searches for the token rather than the whole address, so a shortened or rewritten address that
  // still carries it is found too.
  void expectNoCommandLineHoldsTheSecret() const {
    for (const char* tool : {"xdg-open", "browser"}) {
      for (const Args& args : calls(tool)) {
        for (const std::string& arg : args) EXPECT_EQ(arg.find(kToken), std::string::npos) << tool << " got " << arg;
      }
    }
  }

  static constexpr char kToken[] = "Yq3v9Zk2secretToken";
  const std::string address_ = std::string("http://127.0.0.1:47000/") + kToken + "/";
  const fs::path run_ = sandbox_ / "run";
  // Needs run_, so it is declared after it.
  const test::ScopedEnv runtime_{"XDG_RUNTIME_DIR", pathToUtf8(run_)};
  // Makes a display count as present; without one the address would be told on standard error
  // instead.
  const test::ScopedEnv display_{"WAYLAND_DISPLAY", "wayland-vrn-test"};
};

// These types have to agree with the format string in openFile and with the object path it
// replies.
constexpr char kOpenUriInterface[] = R"(<node><interface name='org.freedesktop.portal.OpenURI'>
  <method name='OpenFile'>
    <arg type='s' direction='in'/><arg type='h' direction='in'/><arg type='a{sv}' direction='in'/>
    <arg type='o' direction='out'/>
  </method>
</interface></node>)";

// The desktop portal, as it serves a confined browser that cannot read the
// runtime folder: it reads the file through the descriptor it is handed,
// puts the bytes under a document path of its own and starts the browser
// with that path. It notes which file each descriptor named.
class StandInPortal {
 public:
  // The service takes the portal's bus name and object path and passes each call on to openFile.
  StandInPortal(fs::path documents, fs::path browser)
      : documents_(std::move(documents)),
        browser_(std::move(browser)),
        service_("org.freedesktop.portal.Desktop", "/org/freedesktop/portal/desktop", kOpenUriInterface,
                 [this](const std::string&, GVariant* parameters, GUnixFDList* files) {
                   return openFile(parameters, files);
                 }) {}

  bool ready() { return service_.ready(); }
  // Returns a copy made under the lock, as the service's thread may be adding to the list.
  std::vector<fs::path> handed() {
    std::lock_guard lock(mutex_);
    return handed_;
  }

 private:
  GVariant* openFile(GVariant* parameters, GUnixFDList* files) {
    const gchar* parent = nullptr;
    gint32 index = -1;
    GVariant* options = nullptr;
    // The parent text is borrowed from the parameters and not freed, while the options come with a
    // reference that is given back below. The h argument is no descriptor but an index into the
    // list sent along with the message.
    g_variant_get(parameters, "(&sh@a{sv})", &parent, &index, &options);
    g_variant_unref(options);
    // The list hands out a duplicate that the caller has to close, which UniqueFd does. No list or
    // a bad index ends up as an invalid descriptor.
    const UniqueFd file(files != nullptr ? g_unix_fd_list_get(files, index, nullptr) : -1);
    if (!file.valid()) return nullptr;
    std::string bytes;
    char buffer[4096];
    // Reads at an explicit offset, so it does not matter where the sender left the file position.
    // A page of 5000 bytes comes as 4096, then 904, then 0, which ends the loop; so does an error.
    for (ssize_t n; (n = ::pread(file.get(), buffer, sizeof buffer, static_cast<off_t>(bytes.size()))) > 0;) {
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    // The link names the file behind the descriptor, which tells the test where the page really
    // lies.
    const fs::path named = fs::read_symlink("/proc/self/fd/" + std::to_string(file.get()));
    std::size_t count = 0;
    {
      // Locked just long enough to add the entry and take its number; copying the file and
      // starting the browser happen outside.
      std::lock_guard lock(mutex_);
      handed_.push_back(named);
      count = handed_.size();
    }
    // The running number gives each call a folder of its own, such as documents/1, so the file can
    // keep its name.
    const fs::path document = documents_ / std::to_string(count) / named.filename();
    fs::create_directories(document.parent_path());
    // The stream is a temporary and closes at the end of this statement, so the document is
    // complete before the browser is started on it.
    std::ofstream(document, std::ios::binary) << bytes;
    (void)startDetached(pathToUtf8(browser_), {pathToUtf8(document)});
    return g_variant_new("(o)", "/org/freedesktop/portal/desktop/request/1_1/vrn");
  }

  const fs::path documents_;
  const fs::path browser_;
  std::mutex mutex_;
  std::vector<fs::path> handed_;
  test::BusService service_;  // last: its thread calls openFile
};

class LinuxSecretAddressOnBus : public LinuxSecretAddressTest {
 protected:
  void SetUp() override {
    // The test claims the desktop portal's own name, which may already be taken on the session bus
    // of a running desktop.
    if (std::getenv("VRN_TEST_PRIVATE_BUS") == nullptr) GTEST_SKIP() << "runs on a private session bus only";
  }
};

// However the page reaches the browser, it forwards to the panel, and no
// program started on the way is handed the address itself.
TEST_F(LinuxSecretAddressOnBus, EveryWayOpensThePageAndNoCommandLineHoldsTheSecret) {
  struct Way {
    const char* name;
    bool portal;
    bool bus;
    const char* opener;
  };
  const Way ways[] = {
      {"through the portal", true, true, "browser"},
      {"no portal on the bus", false, true, "xdg-open"},
      {"no session bus", false, false, "xdg-open"},
  };
  for (const Way& way : ways) {
    SCOPED_TRACE(way.name);
    clearCalls();
    // Lives for one pass, so the portal is off the bus again before the way that expects none.
    std::optional<StandInPortal> portal;
    if (way.portal) {
      portal.emplace(sandbox_ / "documents", sandbox_ / "bin" / "browser");
      ASSERT_TRUE(portal->ready());
    }
    std::optional<test::ScopedEnv> noBus;
    // Declared outside the if so that the variable stays unset until the end of the pass.
    if (!way.bus) noBus.emplace("DBUS_SESSION_BUS_ADDRESS", std::nullopt);

    ASSERT_TRUE(desktop_->openSecretAddress(address_).ok());
    const std::vector<Args> opened = waitForCalls(way.opener, 1);
    expectNoCommandLineHoldsTheSecret();
    // The page must open once: the tool that this way does not use may not be started as well.
    EXPECT_TRUE(calls(way.portal ? "xdg-open" : "browser").empty());
    ASSERT_EQ(opened.size(), 1u);
    ASSERT_EQ(opened[0].size(), 1u);
    const std::vector<std::string> pages = pagesReadBy(way.opener);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(forwardedTo(pages[0]), address_);
    // The page itself is a file of the runtime folder that only the user
    // can read.
    const fs::path page = way.portal ? portal->handed().at(0) : pathFromUtf8(opened[0][0]);
    // Through the portal the browser saw a copy under documents, so the original is taken from
    // what the portal noted. Otherwise the argument of xdg-open is the page itself.
    EXPECT_EQ(page.parent_path(), run_);
    EXPECT_EQ(modeOf(page), 0600u);
  }
  // Destroying the desktop has to remove the pages of all three passes, as they share one folder.
  desktop_.reset();
  EXPECT_TRUE(fs::is_empty(run_)) << "the pages go with the desktop, if not before";
}

// A session bus that never answers holds the page up for a few seconds at
// most; then it opens by its path.
TEST_F(LinuxSecretAddressTest, ABusThatNeverAnswersGivesWayToXdgOpen) {
  const test::SilentBus bus(sandbox_ / "silent-bus");
  ASSERT_FALSE(bus.address().empty());
  // From here on the desktop's session bus is one that accepts a connection and then says nothing.
  const test::ScopedEnv session("DBUS_SESSION_BUS_ADDRESS", bus.address());
  const auto start = std::chrono::steady_clock::now();
  // Opening still counts as a success, because the page reaches a browser by the second way.
  ASSERT_TRUE(desktop_->openSecretAddress(address_).ok());
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));  // only a bound against a hang
  ASSERT_EQ(waitForCalls("xdg-open", 1).size(), 1u);
  expectNoCommandLineHoldsTheSecret();
  // Shows that the bus was really tried, and that the silence did not lead to another attempt.
  EXPECT_EQ(bus.connections(), 1);
  const std::vector<std::string> pages = pagesReadBy("xdg-open");
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_EQ(forwardedTo(pages[0]), address_);
}

// A page's time is up a while after it was written; one left by an earlier
// run (which ends at once at quit) goes when the next page is written.
TEST(ForwardingPages, APageForwardsToTheAddressAsItIsAndGoesWhenItsTimeIsUp) {
  test::Sandbox sandbox;
  fs::create_directory(sandbox / "run");
  fs::permissions(sandbox / "run", fs::perms::owner_all, fs::perm_options::replace);
  const test::ScopedEnv runtime("XDG_RUNTIME_DIR", pathToUtf8(sandbox / "run"));
  // The name has the form of a page and the date set below is an hour old, far beyond the 100 ms
  // that pages live here.
  const fs::path leftover = sandbox.write("run/vrn-companion-page-Ab12Cd.html", "<!DOCTYPE html>");
  test::setModificationTime(leftover, std::chrono::system_clock::now() - std::chrono::hours(1));
  // Just as old as the leftover but named differently: age alone must not get a file deleted from
  // a folder that other programs share.
  const fs::path another = sandbox.write("run/vrn-companion-notes.html", "kept");
  test::setModificationTime(another, std::chrono::system_clock::now() - std::chrono::hours(1));

  ForwardingPages pages(std::chrono::milliseconds(100));
  // Marks that would end the attribute or start a tag stay text.
  const std::string address = "http://127.0.0.1:9/t/?a=1&b=\"><script>x</script>&c='y'";
  const Result<ForwardingPage> page = pages.write(address);
  ASSERT_TRUE(page.ok());
  const std::string text = test::readFile(page.value().path);
  // Undoing the escapes must give the exact address back, while the raw text below holds no script
  // tag.
  EXPECT_EQ(forwardedTo(text), address);
  EXPECT_EQ(text.find("<script>"), std::string::npos) << text;
  EXPECT_FALSE(fs::exists(leftover));
  EXPECT_TRUE(fs::exists(another));

  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  // Nothing more is called on pages while waiting, so the file has to go by itself when its time
  // is up.
  while (fs::exists(page.value().path) && std::chrono::steady_clock::now() < end) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_FALSE(fs::exists(page.value().path));
}

// XDG_CONFIG_HOME points into the sandbox before the desktop is made, so the tests leave the
// user's own autostart folder alone.
class LinuxAutostartTest : public ::testing::Test {
 protected:
  test::Sandbox sandbox_;
  // Just a path with a space in it; the fixture creates no folder there, so switching autostart on
  // has to.
  const fs::path config_ = sandbox_ / "config home";
  const fs::path entry_ = config_ / "autostart" / "vrn-companion.desktop";
  test::ScopedEnv xdg_{"XDG_CONFIG_HOME", pathToUtf8(config_)};
  std::unique_ptr<Desktop> desktop_ = makeDesktop();
};

TEST(LinuxDesktopWords, TheAutostartItemSpeaksOfSigningIn) { EXPECT_EQ(autostartTitle(), "Start at sign-in"); }

TEST_F(LinuxAutostartTest, RoundTrip) {
  EXPECT_FALSE(desktop_->autostart());
  desktop_->setAutostart(true);
  ASSERT_TRUE(fs::is_regular_file(entry_));
  EXPECT_TRUE(desktop_->autostart());
  const std::string text = test::readFile(entry_);
  EXPECT_EQ(text, autostartDesktopEntry(ownExecutablePath().value()));
  // The search includes both line ends and the quotes, so the path must be quoted and be the whole
  // command.
  EXPECT_NE(text.find("\nExec=\"" + pathToUtf8(ownExecutablePath().value()) + "\"\n"), std::string::npos) << text;
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(fs::directory_iterator(config_ / "autostart"), fs::directory_iterator()), 1);

  desktop_->setAutostart(false);
  // Switching off deletes the entry rather than marking it hidden.
  EXPECT_FALSE(fs::exists(entry_));
  EXPECT_FALSE(desktop_->autostart());
  desktop_->setAutostart(false);  // already off: nothing happens
  EXPECT_FALSE(desktop_->autostart());
}

TEST_F(LinuxAutostartTest, EntrySwitchedOffByTheDesktopReadsOff) {
  // An entry counts as on unless it says otherwise, whichever program it names. Only keys under
  // [Desktop Entry] matter: in the last row the Hidden=true belongs to another group.
  const std::pair<const char*, bool> cases[] = {
      {"[Desktop Entry]\nType=Application\nExec=/elsewhere/vrn\n", true},
      {"[Desktop Entry]\nType=Application\nHidden=true\n", false},
      {"[Desktop Entry]\nType=Application\nX-GNOME-Autostart-enabled=false\n", false},
      {"[Desktop Entry]\nHidden=false\n[Desktop Action x]\nHidden=true\n", true},
  };
  for (const auto& [text, expected] : cases) {
    sandbox_.write("config home/autostart/vrn-companion.desktop", text);
    EXPECT_EQ(desktop_->autostart(), expected) << text;
  }
  // Turning it on replaces such an entry by one that starts the program.
  desktop_->setAutostart(true);
  EXPECT_TRUE(desktop_->autostart());
}

TEST_F(LinuxAutostartTest, AnEntryWhoseProgramIsGoneIsPointedAtThisProgram) {
  const std::string own = pathToUtf8(ownExecutablePath().value());
  // Stands for a line the user added. It is put at the very end so that ends_with can tell whether
  // it survived.
  const std::string delay = "X-GNOME-Autostart-Delay=20\n";
  struct Case {
    std::string entry;
    bool mended;
  };
  // An entry is changed only if it is switched on and names its program by a path where nothing
  // exists. A bare name is looked up on the PATH, so it does not count as gone.
  const Case cases[] = {
      {autostartDesktopEntry(pathFromUtf8("/gone/VRN Companion/vrn-companion")) + delay, true},
      {"[Desktop Entry]\nType=Application\nExec=/gone/vrn --quiet\n" + delay, true},
      {autostartDesktopEntry(pathFromUtf8("/bin/sh")), false},             // another program that still starts
      {"[Desktop Entry]\nType=Application\nExec=vrn-companion\n", false},  // found on the PATH
      {"[Desktop Entry]\nExec=/gone/vrn\nHidden=true\n", false},           // switched off by the user
  };
  for (const Case& c : cases) {
    sandbox_.write("config home/autostart/vrn-companion.desktop", c.entry);
    desktop_->mendAutostart();
    const std::string after = test::readFile(entry_);
    if (c.mended) {
      // Compares just the program, since the other lines are allowed to stay as the user had them.
      EXPECT_EQ(autostartEntryProgram(after), own) << c.entry;
      EXPECT_TRUE(after.ends_with(delay)) << "the user's own lines are kept: " << after;
    } else {
      // An entry that needs no mending must come back byte for byte.
      EXPECT_EQ(after, c.entry);
    }
  }
  // Mending repairs an existing choice. Creating an entry here would switch autostart on for
  // someone who has it off.
  fs::remove(entry_);
  desktop_->mendAutostart();
  EXPECT_FALSE(fs::exists(entry_)) << "no entry is made where there was none";
}

TEST_F(LinuxAutostartTest, FallsBackToHomeAndFailsSilently) {
  {
    // Both variables change for this block alone; at its end the fixture's folder applies again.
    const test::ScopedEnv noXdg("XDG_CONFIG_HOME", std::nullopt);
    const test::ScopedEnv home("HOME", pathToUtf8(sandbox_ / "home"));
    desktop_->setAutostart(true);
    // Without XDG_CONFIG_HOME the place is .config in the home folder, and the missing folders on
    // the way are created.
    EXPECT_TRUE(fs::is_regular_file(sandbox_ / "home" / ".config" / "autostart" / "vrn-companion.desktop"));
    EXPECT_TRUE(desktop_->autostart());
  }
  // A file where the folder should be: nothing can be written, nothing breaks.
  const test::ScopedEnv blocked("XDG_CONFIG_HOME", pathToUtf8(sandbox_.write("blocked", "")));
  // The setter returns nothing, so the failure shows only in autostart() still answering false.
  desktop_->setAutostart(true);
  EXPECT_FALSE(desktop_->autostart());
}

}  // namespace
}  // namespace vrn
