#include "core/app.h"

#include <algorithm>
#include <utility>

#include "base/files.h"
#include "base/local_time.h"
#include "base/paths.h"
#include "core/game_paths.h"
#include "keys/key_protection.h"

namespace vrn {

namespace {

// The length of the well-formed UTF-8 sequence at the start of `text`, or 0
// when it does not start with one (a stray byte, an overlong form, a
// surrogate or a code point past U+10FFFF).
std::size_t utf8SequenceLength(std::string_view text) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80) return 1;
  std::size_t length;
  unsigned char low = 0x80, high = 0xBF;  // bounds of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;
    if (lead == 0xED) high = 0x9F;
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;
    if (lead == 0xF4) high = 0x8F;
  } else {
    return 0;
  }
  if (text.size() < length || byte(1) < low || byte(1) > high) return 0;
  for (std::size_t i = 2; i < length; ++i) {
    if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
  }
  return length;
}

constexpr char kHexDigits[] = "0123456789abcdef";

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// A path as the settings file keeps it. Linux file names are bytes, and a
// folder named in Latin-1 is not UTF-8, which a JSON file cannot hold: each
// such byte is written as a NUL and two hex digits instead. No path holds a
// NUL, so the form cannot be mistaken for a real name, and UTF-8 text stays
// exactly as it is.
std::string storedPath(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  while (!path.empty()) {
    std::size_t length = utf8SequenceLength(path);
    if (length == 0) {
      const auto b = static_cast<unsigned char>(path.front());
      out += '\0';
      out += kHexDigits[b >> 4];
      out += kHexDigits[b & 0xF];
      length = 1;
    } else {
      out.append(path, 0, length);
    }
    path.remove_prefix(length);
  }
  return out;
}

// The path again from its stored form.
std::string pathFromStored(std::string_view stored) {
  if (stored.find('\0') == std::string_view::npos) return std::string(stored);
  std::string out;
  out.reserve(stored.size());
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i] == '\0' && i + 2 < stored.size() && hexValue(stored[i + 1]) >= 0 && hexValue(stored[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(stored[i + 1]) * 16 + hexValue(stored[i + 2]));
      i += 2;
    } else {
      out += stored[i];
    }
  }
  return out;
}

}  // namespace

std::string encodeConfig(const Config& cfg, const std::string& protectedKey) {
  std::string out = "{\n";
  out += "  \"key\": " + json::quote(protectedKey) + ",\n";
  out += "  \"wow\": " + json::quote(storedPath(cfg.WoW)) + ",\n";
  if (cfg.Sent.empty()) {
    out += "  \"sent\": {},\n";
  } else {
    out += "  \"sent\": {\n";
    std::size_t left = cfg.Sent.size();
    // std::map<std::string, ...> orders keys by unsigned byte comparison.
    for (const auto& [path, time] : cfg.Sent) {
      out += "    " + json::quote(storedPath(path)) + ": " + std::to_string(time) + (--left ? ",\n" : "\n");
    }
    out += "  },\n";
  }
  out += std::string("  \"manual_updates\": ") + (cfg.Manual ? "true" : "false") + ",\n";
  out += "  \"scans_taken\": " + std::to_string(cfg.Scans);
  // Only while an account is switched off, so that the file is otherwise
  // the one older versions write.
  if (!cfg.Unsent.empty()) {
    out += ",\n  \"unsent_accounts\": [";
    for (std::size_t i = 0; i < cfg.Unsent.size(); ++i) out += (i ? ", " : "") + json::quote(storedPath(cfg.Unsent[i]));
    out += "]";
  }
  if (!cfg.Notify) out += ",\n  \"alert_notifications\": false";
  if (!cfg.Backups.empty()) out += ",\n  \"backups_folder\": " + json::quote(storedPath(cfg.Backups));
  out += "\n}";
  return out;
}

void decodeConfig(std::string_view text, Config& cfg) {
  auto value = json::parseDocument(text);
  if (!value.ok()) return;
  Config decoded = cfg;
  (void)json::decodeValue(value.value(), decoded);  // wrong-typed keys keep their values
  decoded.WoW = pathFromStored(decoded.WoW);
  decoded.Backups = pathFromStored(decoded.Backups);
  std::map<std::string, std::int64_t> sent;
  for (auto& [path, time] : decoded.Sent) sent.emplace(pathFromStored(path), time);
  decoded.Sent = std::move(sent);
  for (std::string& account : decoded.Unsent) account = pathFromStored(account);
  decoded.StoredKey = decoded.Key;
  decoded.KeyLocked = false;
  if (!decoded.Key.empty()) {
    if (auto plain = unprotectKey(decoded.Key); plain.ok()) {
      decoded.Key = plain.value();
    } else if (isProtectedKey(decoded.Key)) {
      // Sending the sealed text as the key would only earn a 401 and lose
      // the pairing: it is held until it opens.
      decoded.Key.clear();
      decoded.KeyLocked = keyMayOpenLater(plain.error());
    }
  }
  cfg = std::move(decoded);
}

App::App(std::string site, std::filesystem::path path, std::shared_ptr<HttpClient> client)
    : Site(std::move(site)), Path(std::move(path)), Client(std::move(client)) {}

std::unique_ptr<App> NewApp(std::string_view baseAddress, const std::filesystem::path& settingsPath) {
  while (!baseAddress.empty() && baseAddress.back() == '/') baseAddress.remove_suffix(1);
  auto app = std::make_unique<App>(std::string(baseAddress), settingsPath, makeHttpClient());
  if (auto text = readWholeFile(settingsPath); text.ok()) {
    MutexLock lock(app->mu);
    decodeConfig(text.value(), app->cfg);
    app->keyAtStart = app->cfg.Key;
    app->storedKeyAtStart = app->cfg.StoredKey;
  }
  return app;
}

void App::save() { (void)saveTelling(); }

Status App::saveTelling() {
  {
    MutexLock lock(savesMu_);
    ++savesUnderway_;
  }
  Status written = writeSettings();
  MutexLock lock(savesMu_);
  --savesUnderway_;
  savesEnded_.notifyAll();
  return written;
}

bool App::waitForSaves(std::chrono::milliseconds bound) {
  const auto deadline = std::chrono::steady_clock::now() + bound;
  MutexLock lock(savesMu_);
  while (savesUnderway_ > 0) {
    if (!savesEnded_.waitUntil(savesMu_, deadline)) return savesUnderway_ == 0;
  }
  return true;
}

Status App::writeSettings() {
  MutexLock order(saveMu_);
  Config settings;
  {
    MutexLock lock(mu);
    settings = cfg;
  }
  // The key never stands in the file in the clear. If it cannot be protected
  // now, the file keeps what it held, so the pairing is not lost at the next
  // start; an empty key leaves a held protected key as it stands.
  if (!settings.Key.empty()) {
    if (auto protectedKey = protectKey(settings.Key); protectedKey.ok()) {
      settings.StoredKey = std::move(protectedKey).value();
      MutexLock lock(mu);
      storedKeysWritten.push_back(settings.StoredKey);
      // Unless a new pairing or a disconnection came meanwhile: its own
      // save follows this one.
      if (cfg.Key == settings.Key) {
        cfg.StoredKey = settings.StoredKey;
        cfg.KeyLocked = false;
      }
    }
  }
  const std::string bytes = encodeConfig(settings, settings.StoredKey);
  if (Status folder = createFolders(Path.parent_path(), kPrivateFolder); !folder.ok()) return folder;
  return writeFileAtomic(Path, bytes, {.mode = kPrivateFile});
}

bool App::Connected() const {
  MutexLock lock(mu);
  return !cfg.Key.empty() || cfg.KeyLocked;
}

namespace {

// The state line for a key that the keyring holds back for now.
std::string heldBackLine(const Error& why) {
  if (why.sameAs(keyringNotAnswering())) return "The keyring does not answer yet - trying again";
  if (why.sameAs(keyringUnreadable())) return "The keyring hands over an unreadable key - the connection is kept";
  return "The keyring is locked - unlock it to connect";
}

}  // namespace

bool App::KeyHeldBack() const {
  MutexLock lock(mu);
  return cfg.Key.empty() && cfg.KeyLocked;
}

std::string App::Key() {
  std::string sealed;
  {
    MutexLock lock(mu);
    if (!cfg.Key.empty() || !cfg.KeyLocked) return cfg.Key;
    sealed = cfg.StoredKey;
  }
  // Opened without holding `mu`: the keyring may take seconds to answer.
  const Result<std::string> plain = unprotectKey(sealed);
  std::string key, news;
  {
    MutexLock lock(mu);
    if (cfg.Key.empty() && cfg.KeyLocked && cfg.StoredKey == sealed) {
      if (plain.ok()) {
        cfg.Key = plain.value();
        cfg.KeyLocked = false;
        if (!std::exchange(keyLineShown, {}).empty()) news = "Connected";
      } else if (!keyMayOpenLater(plain.error())) {
        // The keyring answers but the key does not open: it is lost.
        cfg.KeyLocked = false;
        keyLineShown.clear();
        news = "Not connected: " + plain.error().message();
      } else if (std::string line = heldBackLine(plain.error()); keyLineShown != line) {
        keyLineShown = line;
        news = std::move(line);
      }
    }
    key = cfg.Key;
  }
  if (!news.empty()) state("%s", news);
  return key;
}

std::string App::WoW() const {
  MutexLock lock(mu);
  return cfg.WoW;
}

std::string App::Identity() const {
  MutexLock lock(mu);
  return cfg.Key.empty() ? std::string() : identity;
}

std::string App::LastSent() const {
  MutexLock lock(mu);
  return lastSent;
}

std::string App::LastScan(Clock::time_point now) const {
  Clock::time_point moment;
  {
    MutexLock lock(mu);
    moment = scanTaken;
    if (moment == Clock::time_point{} && cfg.Scans > 0) {
      // A stored time past the clock's range (about the year 2262) shows as
      // the last moment the clock can hold.
      constexpr auto kLatest = std::chrono::floor<std::chrono::seconds>(Clock::duration::max()).count();
      moment = Clock::time_point{std::chrono::seconds(std::min(cfg.Scans, kLatest))};
    }
  }
  if (moment == Clock::time_point{}) return {};
  return shortMomentText(toLocalTime(moment), toLocalTime(now));
}

bool App::Auto() const {
  MutexLock lock(mu);
  return !cfg.Manual;
}

void App::SetAuto(bool on) {
  {
    MutexLock lock(mu);
    cfg.Manual = !on;
  }
  save();
}

void App::SetWoW(const std::string& folder) {
  {
    MutexLock lock(mu);
    cfg.WoW = folder;
  }
  save();
}

void App::Disconnect() {
  {
    MutexLock lock(mu);
    cfg.Key.clear();
    cfg.StoredKey.clear();
    cfg.KeyLocked = false;
    keyLineShown.clear();
  }
  save();
}

bool App::SendsAccount(const std::string& account) const {
  MutexLock lock(mu);
  return std::find(cfg.Unsent.begin(), cfg.Unsent.end(), account) == cfg.Unsent.end();
}

std::vector<std::string> App::UnsentAccounts() const {
  MutexLock lock(mu);
  return cfg.Unsent;
}

void App::SetSendsAccount(const std::string& account, bool on) {
  {
    MutexLock lock(mu);
    std::erase(cfg.Unsent, account);
    if (!on) {
      cfg.Unsent.push_back(account);
      std::sort(cfg.Unsent.begin(), cfg.Unsent.end());
    }
  }
  save();
}

bool App::Notifies() const {
  MutexLock lock(mu);
  return cfg.Notify;
}

void App::SetNotifies(bool on) {
  {
    MutexLock lock(mu);
    cfg.Notify = on;
  }
  save();
}

App::Versions App::Updates() const {
  MutexLock lock(mu);
  return updates_;
}

void App::SetUpdates(Versions newer) {
  MutexLock lock(mu);
  updates_ = std::move(newer);
}

void App::OfferAddon(std::string version) {
  MutexLock lock(mu);
  updates_.addon = std::move(version);
}

void App::AddonInstalled() {
  MutexLock lock(mu);
  updates_.addon.clear();
}

namespace {

std::filesystem::path defaultBackupFolder(const std::filesystem::path& settings) {
  return settings.parent_path() / "backups";
}

}  // namespace

std::filesystem::path App::BackupFolder() const {
  MutexLock lock(mu);
  return cfg.Backups.empty() ? defaultBackupFolder(Path) : pathFromUtf8(cfg.Backups);
}

Status App::SetBackupFolder(const std::filesystem::path& folder) {
  std::string before;
  {
    MutexLock lock(mu);
    before = cfg.Backups;
    cfg.Backups = folder == defaultBackupFolder(Path) ? std::string() : pathToUtf8(folder);
  }
  Status saved = saveTelling();
  if (!saved.ok()) {
    MutexLock lock(mu);
    cfg.Backups = before;
  }
  return saved;
}

std::vector<App::WrittenFolder> App::WrittenFolders() const {
  namespace fs = std::filesystem;
  std::vector<WrittenFolder> folders{{Path.parent_path(), {}}};
  const fs::path backups = BackupFolder();
  for (const FolderEntry& account : listFolder(backups)) {
    if (account.isFolder) folders.push_back({backups / account.name, {}});
  }
  const std::string game = WoW();
  if (game.empty()) return folders;
  folders.push_back({addonFolderOf(game), {}});
  const fs::path accounts = accountsFolderOf(game);
  for (const FolderEntry& account : listFolder(accounts)) {
    if (!account.isFolder) continue;
    const fs::path savedVariables = accounts / account.name / "SavedVariables";
    folders.push_back({savedVariables, {}});
    for (const char* name : kScanFileNames) {
      std::error_code ec;
      if (!fs::is_symlink(fs::symlink_status(savedVariables / name, ec))) continue;
      if (const fs::path named = fs::canonical(savedVariables / name, ec); !ec) {
        folders.push_back({named.parent_path(), pathToUtf8(named.filename())});
      }
    }
  }
  return folders;
}

}  // namespace vrn
