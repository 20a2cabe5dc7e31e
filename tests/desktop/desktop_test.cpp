/*
 * Pins down the text rules behind the desktop services: which targets may be opened, and how an
 * autostart Desktop Entry is written, read back and mended. The functions are called directly, so
 * no browser starts, and the only files involved are those in the sandbox of the folder test. The
 * autostart tests build on one another: one fixes the exact Exec line, the next feeds written
 * entries to the reader beside foreign ones, and the last changes a foreign entry and reads the
 * result.
 */
#include "desktop/desktop.h"

#include <gtest/gtest.h>

#include "base/paths.h"
#include "tests/support/base/sandbox.h"

namespace vrn {
namespace {

namespace fs = std::filesystem;

// The scheme has to stand at the very start of the target. A web address further in, or behind one
// leading space, does not count, while quotes, spaces and $ after the scheme do no harm.
TEST(IsWebAddress, OnlyHttpAndHttpsAddresses) {
  const std::pair<const char*, bool> cases[] = {
      {"https://talvoweb.com/account", true},
      {"http://127.0.0.1:8080/panel?t=1", true},
      {"https://talvoweb.com/item/19019?x=\"a b\"&y=$z", true},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"/home/user/.bashrc", false},
      {R"(C:\Windows\System32\calc.exe)", false},
      {"calc.exe & https://talvoweb.com", false},
      {" https://talvoweb.com", false},
      {"https:/talvoweb.com", false},
      {"ftp://talvoweb.com", false},
      {"", false},
  };
  for (const auto& [target, expected] : cases) {
    EXPECT_EQ(isWebAddress(target), expected) << target;
  }
}

TEST(CheckFolderToOpen, OnlyAnExistingFolderByItsFullPath) {
  const test::Sandbox sandbox;
  const fs::path file = sandbox.write("backups/note.txt", "x");
  EXPECT_TRUE(checkFolderToOpen(sandbox / "backups").ok());
  EXPECT_FALSE(checkFolderToOpen(file).ok());
  EXPECT_FALSE(checkFolderToOpen(sandbox / "missing").ok());
  EXPECT_FALSE(checkFolderToOpen(pathFromUtf8("backups")).ok());
}

TEST(AutostartDesktopEntry, ExecLineKeepsThePathOneArgument) {
  // The file text, after the Desktop Entry string escapes and the Exec
  // quoting are undone, must give back the path exactly.
  const std::pair<const char*, const char*> cases[] = {
      {"/opt/VRN Companion/vrn-companion", R"(Exec="/opt/VRN Companion/vrn-companion")"},
      {"/home/j\xC3\xB6rg/bin/vrn", "Exec=\"/home/j\xC3\xB6rg/bin/vrn\""},
      {R"(/home/a$b/`x`/"q"/back\slash/100%)", R"(Exec="/home/a\\$b/\\`x\\`/\\"q\\"/back\\\\slash/100%%")"},
  };
  for (const auto& [path, execLine] : cases) {
    const std::string entry = autostartDesktopEntry(pathFromUtf8(path));
    EXPECT_TRUE(entry.starts_with("[Desktop Entry]\n")) << entry;
    EXPECT_NE(entry.find("\nType=Application\n"), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nName=VRN Companion\n"), std::string::npos) << entry;
    // The newlines on both sides make this a match of the whole line, so extra arguments would
    // fail it.
    EXPECT_NE(entry.find("\n" + std::string(execLine) + "\n"), std::string::npos) << entry;
  }
}

TEST(AutostartEntryProgram, ReadsBackWhatTheEntryStarts) {
  // Every path the program writes comes back as it was.
  for (const char* path : {"/opt/VRN Companion/vrn-companion", "/home/j\xC3\xB6rg/bin/vrn",
                           R"(/home/a$b/`x`/"q"/back\slash/100%/tab	end)", "/usr/bin/vrn-companion"}) {
    EXPECT_EQ(autostartEntryProgram(autostartDesktopEntry(pathFromUtf8(path))), path);
  }
  // Entries written by hand or by other tools.
  const std::pair<const char*, const char*> cases[] = {
      {"[Desktop Entry]\nExec=/usr/bin/vrn-companion --quiet\n", "/usr/bin/vrn-companion"},
      {"[Desktop Entry]\nExec = \"/opt/My\\sGames/vrn\" %U\n", "/opt/My Games/vrn"},
      {"[Desktop Entry]\r\nExec=/opt/vrn\r\n", "/opt/vrn"},
      {"[Desktop Entry]\nExec=vrn-companion\n", "vrn-companion"},
      {"[Desktop Entry]\nExec=\"/opt/never closed\n", ""},
      {"[Desktop Entry]\nName=VRN Companion\n", ""},
      {"[Desktop Action quiet]\nExec=/opt/other\n", ""},
      {"[Desktop Entry]\nTryExec=/opt/try\n[Desktop Action x]\nExec=/opt/other\n", ""},
  };
  // Only Exec in the main group counts, so TryExec and the Exec of an action give an empty
  // program, as does a quote that is never closed.
  for (const auto& [entry, program] : cases) EXPECT_EQ(autostartEntryProgram(entry), program) << entry;
}

// The whole Exec value is replaced, --quiet included; the comment, the other keys and the action's
// own Exec stay byte for byte.
TEST(AutostartEntryProgram, ANewProgramReplacesOnlyTheMainExecLine) {
  const std::string entry =
      "# written by hand\n[Desktop Entry]\nName=VRN Companion\nExec=/old place/vrn --quiet\n"
      "X-GNOME-Autostart-Delay=30\n[Desktop Action x]\nExec=/old place/vrn --x\n";
  const std::string mended = withAutostartProgram(entry, pathFromUtf8("/usr/bin/vrn-companion"));
  EXPECT_EQ(mended,
            "# written by hand\n[Desktop Entry]\nName=VRN Companion\nExec=\"/usr/bin/vrn-companion\"\n"
            "X-GNOME-Autostart-Delay=30\n[Desktop Action x]\nExec=/old place/vrn --x\n");
  EXPECT_EQ(autostartEntryProgram(mended), "/usr/bin/vrn-companion");
}

}  // namespace
}  // namespace vrn
