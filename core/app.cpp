#include "core/app.h"

#include "base/files.h"
#include "base/key_protection.h"
#include "base/local_time.h"

namespace vrn {

std::string encodeConfig(const Config& cfg, const std::string& protectedKey) {
  std::string out = "{\n";
  out += "  \"key\": " + json::quote(protectedKey) + ",\n";
  out += "  \"wow\": " + json::quote(cfg.WoW) + ",\n";
  if (cfg.Sent.empty()) {
    out += "  \"sent\": {},\n";
  } else {
    out += "  \"sent\": {\n";
    std::size_t left = cfg.Sent.size();
    // std::map<std::string, ...> orders keys by unsigned byte comparison.
    for (const auto& [path, time] : cfg.Sent) {
      out += "    " + json::quote(path) + ": " + std::to_string(time) + (--left ? ",\n" : "\n");
    }
    out += "  },\n";
  }
  out += std::string("  \"manual_updates\": ") + (cfg.Manual ? "true" : "false") + ",\n";
  out += "  \"scans_taken\": " + std::to_string(cfg.Scans) + "\n";
  out += "}";
  return out;
}

void decodeConfig(std::string_view text, Config& cfg) {
  auto value = json::parseDocument(text);
  if (!value.ok()) return;
  Config decoded = cfg;
  (void)json::decodeValue(value.value(), decoded);  // wrong-typed keys keep their values
  if (!decoded.Key.empty()) {
    if (auto plain = unprotectKey(decoded.Key); plain.ok()) decoded.Key = plain.value();
  }
  cfg = std::move(decoded);
}

App::App(std::string site, std::filesystem::path path, std::shared_ptr<HttpClient> client)
    : Site(std::move(site)), Path(std::move(path)), Client(std::move(client)) {}

std::unique_ptr<App> NewApp(std::string_view baseAddress, const std::filesystem::path& settingsPath) {
  while (!baseAddress.empty() && baseAddress.back() == '/') baseAddress.remove_suffix(1);
  auto app = std::make_unique<App>(std::string(baseAddress), settingsPath, makeHttpClient());
  if (auto text = readWholeFile(settingsPath); text.ok()) decodeConfig(text.value(), app->cfg);
  return app;
}

void App::save() {
  // The key never stands in the file in the clear: if it cannot be
  // protected, an empty key is written and the one in memory is kept.
  const auto protectedKey = protectKey(cfg.Key);
  const std::string bytes = encodeConfig(cfg, protectedKey.ok() ? protectedKey.value() : std::string());
  if (!createFolders(Path.parent_path(), kPrivateFolder).ok()) return;
  (void)writeFileAtomic(Path, bytes, {.mode = kPrivateFile});
}

bool App::Connected() const {
  std::lock_guard lock(mu);
  return !cfg.Key.empty();
}

std::string App::Key() const {
  std::lock_guard lock(mu);
  return cfg.Key;
}

std::string App::WoW() const {
  std::lock_guard lock(mu);
  return cfg.WoW;
}

std::string App::Identity() const {
  std::lock_guard lock(mu);
  return cfg.Key.empty() ? std::string() : identity;
}

std::string App::LastSent() const {
  std::lock_guard lock(mu);
  return lastSent;
}

std::string App::LastScan(Clock::time_point now) const {
  Clock::time_point moment;
  {
    std::lock_guard lock(mu);
    moment = scanTaken;
    if (moment == Clock::time_point{} && cfg.Scans > 0) moment = Clock::time_point{std::chrono::seconds(cfg.Scans)};
  }
  if (moment == Clock::time_point{}) return {};
  const LocalTime taken = toLocalTime(moment);
  if (dayMonthYear(taken) == dayMonthYear(toLocalTime(now))) return "today " + hourMinute(taken);
  return dayMonthYear(taken) + " " + hourMinute(taken);
}

bool App::Auto() const {
  std::lock_guard lock(mu);
  return !cfg.Manual;
}

void App::SetAuto(bool on) {
  std::lock_guard lock(mu);
  cfg.Manual = !on;
  save();
}

void App::SetWoW(const std::string& folder) {
  std::lock_guard lock(mu);
  cfg.WoW = folder;
  save();
}

void App::Disconnect() {
  std::lock_guard lock(mu);
  cfg.Key.clear();
  save();
}

App::Versions App::Updates() const {
  std::lock_guard lock(mu);
  return {NewVersion, AddonUpdate};
}

std::filesystem::path App::BackupFolder() const { return Path.parent_path() / "backups"; }

}  // namespace vrn
