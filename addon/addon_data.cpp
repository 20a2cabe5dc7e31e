#include "addon/addon_data.h"

#include <chrono>

#include "core/app.h"
#include "core/files.h"
#include "core/paths.h"
#include "core/version.h"
#include "service/endpoints.h"
#include "service/pairing.h"
#include "service/request.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Removes backslashes and double quotes and turns line feeds into blanks, so
// a text can stand inside a Lua string.
std::string sanitise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') continue;
    out += c == '\n' ? ' ' : c;
  }
  return out;
}

}  // namespace

fs::path addonFolderOf(const std::string& gameFolder) {
  return pathFromUtf8(gameFolder) / "_forever_" / "Interface" / "AddOns" / "Varnhold";
}

AddonTarget addonFolder(const App& app) {
  std::string key, game;
  {
    std::lock_guard lock(app.mu);
    key = app.cfg.Key;
    game = app.cfg.WoW;
  }
  if (key.empty() || game.empty()) return {};
  const fs::path folder = addonFolderOf(game);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  return {key, folder};
}

Result<std::string> fetchLua(const App& app, std::string_view path, const std::string& key) {
  // One byte past the limit tells a file that was cut from one that fits: a
  // cut Lua file would break the addon at the next /reload, so it is refused.
  auto reply = request(app.service(), {.method = "GET", .path = path, .key = key,
                                       .limit = [](int status) { return status == 200 ? kAddonDataLimit + 1 : 0; }});
  if (!reply.ok()) return reply.error();
  if (reply.value().status != 200) return Error(format("HTTP %d", reply.value().status));
  if (reply.value().readError) return *reply.value().readError;
  std::string bytes = std::move(reply.value().body);
  if (bytes.size() > kAddonDataLimit) return Error("the download is too large");
  if (!bytes.starts_with(kAddonDataHeader)) return Error("not an addon data file");
  return bytes;
}

std::pair<bool, Status> writeIfChanged(const fs::path& path, std::string_view bytes) {
  if (const auto current = readWholeFile(path); current.ok() && current.value() == bytes) return {false, {}};
  return {true, writeFileAtomic(path, bytes, {.mode = kSharedFile})};
}

std::string withoutTimeStamps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    // "t = " and at least one digit, where the t starts a word.
    if (text[i] == 't' && (i == 0 || !isWordChar(text[i - 1])) && text.substr(i + 1, 3) == " = " &&
        i + 4 < text.size() && isDigit(text[i + 4])) {
      i += 4;
      while (i < text.size() && isDigit(text[i])) ++i;
      continue;
    }
    out += text[i++];
  }
  return out;
}

void leaveNote(App& app, const fs::path& folder) {
  std::int64_t scans;
  {
    std::lock_guard lock(app.mu);
    scans = app.cfg.Scans;
  }
  const std::string version = sanitise(programVersion());
  const std::string account = sanitise(app.Identity());
  const auto now = std::chrono::floor<std::chrono::seconds>(app.Now().time_since_epoch()).count();
  const std::string note = format(
      "local _, broker = ...\nbroker.companion = { version = \"%s\", t = %d, account = \"%s\", scans = %d }\n", version,
      static_cast<std::int64_t>(now), account, scans);
  (void)writeFileAtomic(folder / "Companion.lua", note, {.mode = kSharedFile});
}

bool SyncPlan(App& app) {
  const AddonTarget target = addonFolder(app);
  if (target.folder.empty()) return false;
  const auto plan = fetchLua(app, endpoints::kPlan, target.key);
  if (!plan.ok()) return false;
  leaveNote(app, target.folder);
  const fs::path planFile = target.folder / "Plan.lua";
  const std::string current = readWholeFile(planFile).valueOr({});
  if (withoutTimeStamps(current) == withoutTimeStamps(plan.value())) return false;
  return writeFileAtomic(planFile, plan.value(), {.mode = kSharedFile}).ok();
}

std::vector<std::string> SyncAddon(App& app) {
  std::vector<std::string> written;
  const AddonTarget target = addonFolder(app);
  if (target.folder.empty()) return written;
  if (SyncPlan(app)) written.emplace_back("Plan.lua");
  if (const auto market = Identify(app)) {
    if (const auto shared = fetchLua(app, endpoints::sharedMarketData(*market), target.key); shared.ok()) {
      const auto [wrote, error] = writeIfChanged(target.folder / "Shared.lua", shared.value());
      if (wrote && error.ok()) written.emplace_back("Shared.lua");
    }
  }
  if (!written.empty()) {
    std::string names = written[0];
    for (std::size_t i = 1; i < written.size(); ++i) names += " and " + written[i];
    app.state("Updated %s - type /reload in game", names);
  }
  return written;
}

}  // namespace vrn
