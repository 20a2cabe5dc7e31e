#include "addon/addon_data.h"

#include <chrono>
#include <cstdint>

#include "addon/time_stamps.h"
#include "base/files.h"
#include "base/paths.h"
#include "base/version.h"
#include "core/app.h"
#include "net/request.h"
#include "service/endpoints.h"
#include "service/pairing.h"

namespace vrn {

namespace fs = std::filesystem;

namespace {

// Removes backslashes and double quotes and turns line ends into blanks, so
// a text can stand inside a quoted Lua string. Lua ends a line at a carriage
// return as well as at a line feed, and a line end inside such a string
// leaves it unfinished, so both become blanks.
std::string sanitise(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    if (c == '\\' || c == '"') continue;
    out += c == '\n' || c == '\r' ? ' ' : c;
  }
  return out;
}

}  // namespace

AddonTarget addonFolder(App& app) {
  const std::string key = app.Key();
  const std::string game = app.WoW();
  if (key.empty() || game.empty()) return {};
  const fs::path folder = addonFolderOf(game);
  std::error_code ec;
  if (!fs::is_directory(folder, ec)) return {};
  return {key, folder};
}

Result<std::string> fetchLua(const App& app, std::string_view path, const std::string& key) {
  // One byte past the limit tells a file that was cut from one that fits: a
  // cut Lua file would break the addon at the next /reload, so it is refused.
  auto reply = request(app.service(), {.method = "GET", .path = path, .key = key, .limit = [](int status) {
                                         return status == 200 ? kAddonDataLimit + 1 : 0;
                                       }});
  if (!reply.ok()) return reply.error();
  if (reply.value().status != 200) return Error(format("HTTP %d", reply.value().status));
  if (reply.value().readError) return *reply.value().readError;
  std::string bytes = std::move(reply).value().body;
  if (bytes.size() > kAddonDataLimit) return Error("the download is too large");
  if (!bytes.starts_with(kAddonDataHeader)) return Error("not an addon data file");
  return bytes;
}

std::pair<bool, Status> writeIfChanged(const fs::path& path, std::string_view bytes) {
  if (const auto current = readWholeFile(path); current.ok() && current.value() == bytes) return {false, {}};
  return {true, writeFileAtomic(path, bytes, {.mode = kSharedFile})};
}

void leaveNote(App& app, const fs::path& folder) {
  std::int64_t scans;
  {
    MutexLock lock(app.mu);
    scans = app.cfg.Scans;
  }
  const std::string version = sanitise(programVersion());
  const std::string account = sanitise(app.Identity());
  const auto now = std::chrono::floor<std::chrono::seconds>(app.Now().time_since_epoch()).count();
  const std::string note =
      format("local _, broker = ...\nbroker.companion = { version = \"%s\", t = %d, account = \"%s\", scans = %d }\n",
             version, static_cast<std::int64_t>(now), account, scans);
  (void)writeFileAtomic(folder / "Companion.lua", note, {.mode = kSharedFile});
}

bool refreshPlanFile(const fs::path& planFile, std::string_view plan) {
  // The file on disk is compared as it is read, a block at a time, rather
  // than read whole: a plan is tens of megabytes, and a file that cannot be
  // read is simply written anew.
  TimeStampBlindComparison comparison(plan);
  const Status read = readFileInPieces(planFile, [&](std::string_view piece) { return comparison.feed(piece); });
  if (read.ok() && comparison.equal()) return false;
  return writeFileAtomic(planFile, plan, {.mode = kSharedFile}).ok();
}

bool SyncPlan(App& app) {
  const AddonTarget target = addonFolder(app);
  if (target.folder.empty()) return false;
  const auto plan = fetchLua(app, endpoints::kPlan, target.key);
  if (!plan.ok()) return false;
  leaveNote(app, target.folder);
  return refreshPlanFile(target.folder / "Plan.lua", plan.value());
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
