#pragma once
// The application record: one per run, shared by every subsystem and task.
// It holds the settings that survive a restart (Config, kept in config.json),
// the service base address, the state-line callback and the run-time facts
// that other parts publish for the tray menu and the panel.
//
// Locking: `mu` guards cfg and every run-time field (the compiler checks
// that, see base/thread_annotations.h). It is not re-entrant, is never held
// across a network request or a save, and no state line is reported while it
// is held (the state-line handler takes the view lock, and the panel takes
// the view lock first and `mu` second). Saves take their own lock first and
// `mu` only briefly inside it.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/mutex.h"
#include "base/text.h"
#include "net/json_binding.h"
#include "net/request.h"

namespace vrn {

struct Config {
  std::string Key;                           // API key; empty means not connected
  std::string WoW;                           // game folder, the one holding _forever_
  std::map<std::string, std::int64_t> Sent;  // scan file path -> delivered modification time (ns)
  bool Manual = false;                       // the user turned automatic updates off
  std::int64_t Scans = 0;                    // newest taken Varnhold scan, Unix seconds
  // Game account folders whose scans are neither read, copied nor sent;
  // sorted. Written only when not empty.
  std::vector<std::string> Unsent;
  // Alerts are shown as desktop notifications too. Written only when off.
  bool Notify = true;
  // The backups folder the player chose; empty for the one beside the
  // settings file. Written only when chosen.
  std::string Backups;

  // Not among the file's keys. The "key" text as it last stood in the
  // settings file. While Key is empty and this is not, it is a protected key
  // that did not open; it is written back unchanged until a new key replaces
  // it, and kept as well when a new key cannot be protected.
  std::string StoredKey;
  // StoredKey did not open only because the keyring is locked, does not
  // answer or hands over a garbled master key: the program counts as
  // connected and tries again at the next use of the key.
  bool KeyLocked = false;

  static constexpr auto jsonFields() {
    return std::make_tuple(json::field("key", &Config::Key), json::field("wow", &Config::WoW),
                           json::field("sent", &Config::Sent), json::field("manual_updates", &Config::Manual),
                           json::field("scans_taken", &Config::Scans), json::field("unsent_accounts", &Config::Unsent),
                           json::field("alert_notifications", &Config::Notify),
                           json::field("backups_folder", &Config::Backups));
  }
};

// The settings file's bytes for a config whose key text is already protected:
// the five keys in order, then "unsent_accounts" when an account is switched
// off, "alert_notifications" when they are off and "backups_folder" when one
// was chosen, two-space indentation, "sent" sorted by bytes, no final newline.
std::string encodeConfig(const Config& cfg, const std::string& protectedKey);

// Reads the settings file's text into cfg: malformed JSON changes nothing, a
// wrong-typed key keeps its value while the others are taken. A key in the
// program's protected form that does not open is never taken as a key: Key
// stays empty and the text is kept in StoredKey. Any other key that does not
// unprotect is taken as written in the clear by an earlier version.
void decodeConfig(std::string_view text, Config& cfg);

class App {
 public:
  using Clock = std::chrono::system_clock;

  const std::string Site;            // service base address, no trailing "/"
  const std::filesystem::path Path;  // the settings file
  // One HTTP client shared by every request, and the time-out of a whole
  // exchange (tests shorten it).
  const std::shared_ptr<HttpClient> Client;
  std::chrono::milliseconds Timeout = kExchangeTimeout;
  // Receives every state line; installed by start-up before any other task
  // uses the App, and only read afterwards.
  std::function<void(const std::string&)> OnState;
  // Shows a line said before on the state line once more, without telling
  // it as a new event; installed like OnState. Without it, OnState serves.
  std::function<void(const std::string&)> OnRestate;
  // Shows a desktop notification with a title and a text whose click leads
  // to the Restore button of a backup copy ("ACCOUNT/COPY"; empty for none);
  // installed by start-up like OnState, and only read afterwards. Returns at
  // once.
  std::function<void(const std::string& title, const std::string& text, const std::string& copy)> OnNotice;
  // The present moment; tests set a clock of their own before any other
  // task uses the App.
  std::function<Clock::time_point()> Now = [] { return Clock::now(); };

  mutable Mutex mu ACQUIRED_AFTER(saveMu_);
  Config cfg GUARDED_BY(mu);
  std::string identity GUARDED_BY(mu);
  std::string lastSent GUARDED_BY(mu);
  bool lastTaken GUARDED_BY(mu) = false;
  Clock::time_point scanTaken GUARDED_BY(mu){};  // the epoch means none
  std::int64_t picksMarket GUARDED_BY(mu) = 0;
  std::string keyLineShown GUARDED_BY(mu);  // the state line that says why the key is held back
  // The versions of scan files found damaged in this run (modification
  // times by delivery key), so each is read and told only once.
  std::map<std::string, std::int64_t> damagedScans GUARDED_BY(mu);
  // The key and its protected value as the settings file held them at start
  // (empty for none). Every save protects the key anew, so cfg.StoredKey
  // differs from the value read then; a text that leaves the program (the
  // panel's report) masks these as well as the key of the moment.
  std::string keyAtStart GUARDED_BY(mu);
  std::string storedKeyAtStart GUARDED_BY(mu);
  // Every protected value a save wrote in this run: each opens with the same
  // master key, so each is masked as well. One per save, some 100 bytes.
  std::vector<std::string> storedKeysWritten GUARDED_BY(mu);

  App(std::string site, std::filesystem::path path, std::shared_ptr<HttpClient> client);

  // What a request needs; fixed after start-up, read without a lock.
  ServiceConnection service() const { return {Site, Client, Timeout}; }

  // Reports a state line, formatted printf-style (%s, %d, %v). Takes no lock;
  // never call it while holding `mu`.
  template <class... Args>
  void state(std::string_view fmt, const Args&... args) const {
    if (!OnState) return;
    OnState(format(fmt, args...));
  }
  // Puts a line already reported back on the state line (the newest success
  // after later refusals), as no new event: the Activity list keeps one line
  // per event. The same rules as state().
  void restate(const std::string& line) const {
    if (OnRestate) {
      OnRestate(line);
    } else if (OnState) {
      OnState(line);
    }
  }

  // Writes cfg as it stands to the settings file. The caller must not hold
  // `mu`: the key is protected and the file flushed outside it, since the
  // keyring may take seconds to answer. Saves land in the order they copy
  // cfg, so an older copy never replaces a newer one. A failure is ignored:
  // the settings in memory stay, and the next save tries again.
  void save() EXCLUDES(mu, saveMu_, savesMu_);
  // The same, telling whether the file was written: for a choice that other
  // work follows only once it is on disk.
  Status saveTelling() EXCLUDES(mu, saveMu_, savesMu_);

  // Waits until no save is under way (one waiting for its turn counts), at
  // most `bound`. The quit path calls it, since the process ends at once
  // after it and a choice just made would otherwise be lost. False when a
  // save was still under way at the end.
  bool waitForSaves(std::chrono::milliseconds bound) EXCLUDES(savesMu_);

  // Accessors; each takes `mu` for its own duration.
  // True when paired, also while the key waits for a locked keyring.
  bool Connected() const EXCLUDES(mu);
  // The API key in the clear; empty when not connected. A key held back by a
  // locked keyring is opened here, at its next use; the state line tells
  // when the keyring is locked and when the key opened after all.
  std::string Key() EXCLUDES(mu);
  // True while a stored key waits for the keyring; asks nothing.
  bool KeyHeldBack() const EXCLUDES(mu);
  std::string WoW() const EXCLUDES(mu);
  std::string Identity() const EXCLUDES(mu);
  std::string LastSent() const EXCLUDES(mu);
  std::string LastScan(Clock::time_point now) const EXCLUDES(mu);
  bool Auto() const EXCLUDES(mu);
  void SetAuto(bool on) EXCLUDES(mu);
  void SetWoW(const std::string& folder) EXCLUDES(mu);
  void Disconnect() EXCLUDES(mu);
  // Whether the scans of a game account (its folder's name) are sent: all
  // are, unless the player switched one off.
  bool SendsAccount(const std::string& account) const EXCLUDES(mu);
  std::vector<std::string> UnsentAccounts() const EXCLUDES(mu);
  void SetSendsAccount(const std::string& account, bool on) EXCLUDES(mu);
  // Whether alerts are shown as desktop notifications, besides the panel and
  // the tray menu.
  bool Notifies() const EXCLUDES(mu);
  void SetNotifies(bool on) EXCLUDES(mu);

  // The newer program version and the newer addon version, each empty when
  // there is none. The version check finds both; a scan's answer may name a
  // newer addon; the addon's installation ends the addon's. Each says what it
  // found through its own call below, and only the App writes the record.
  struct Versions {
    std::string program;
    std::string addon;
  };
  Versions Updates() const EXCLUDES(mu);
  // The version check's findings, which replace what was known.
  void SetUpdates(Versions newer) EXCLUDES(mu);
  // A scan's answer named a newer addon.
  void OfferAddon(std::string version) EXCLUDES(mu);
  // The addon was installed: no newer addon is known until one is named again.
  void AddonInstalled() EXCLUDES(mu);

  // The backups folder: the one the player chose, or "backups" beside the
  // settings file.
  std::filesystem::path BackupFolder() const EXCLUDES(mu);
  // Makes a folder the backups folder and saves the choice; the one beside
  // the settings file is stored as no choice at all. When the settings
  // cannot be written, the choice is taken back and the error returned.
  Status SetBackupFolder(const std::filesystem::path& folder) EXCLUDES(mu);

  // A folder the program writes files into, and whose temporary files there
  // are the program's: every one, or only those of the file `onlyOf`.
  struct WrittenFolder {
    std::filesystem::path folder;
    std::string onlyOf;  // empty: every temporary file
  };
  // The settings folder, every game account's backups folder, the addon
  // folder of the game folder, and where a restore writes: each account's
  // SavedVariables and, for a saved-variables file that is a link, the
  // folder of the file it names (only that file's temporary files there).
  std::vector<WrittenFolder> WrittenFolders() const EXCLUDES(mu);

 private:
  Status writeSettings() EXCLUDES(mu, saveMu_);

  Versions updates_ GUARDED_BY(mu);

  // Orders saves: each copies cfg and writes that copy while holding it.
  Mutex saveMu_;
  // Counts the saves begun and not yet written; taken alone and briefly.
  Mutex savesMu_;
  int savesUnderway_ GUARDED_BY(savesMu_) = 0;
  CondVar savesEnded_;
};

// Creates the App: trailing "/" removed from the address, settings read from
// the file. Nothing is reported and nothing is written.
std::unique_ptr<App> NewApp(std::string_view baseAddress, const std::filesystem::path& settingsPath);

}  // namespace vrn
