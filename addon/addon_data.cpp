#include "addon/addon_data.h"

#include <chrono>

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

bool isWordChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
bool isDigit(char c) { return c >= '0' && c <= '9'; }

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

namespace {

// The end of a time stamp ("t = " and digits, the t starting a word) that
// begins at `at`, or `at` itself when none begins there.
std::size_t timeStampEnd(std::string_view text, std::size_t at) {
  if (text[at] != 't' || at + 4 >= text.size() || text[at + 1] != ' ' || text[at + 2] != '=' || text[at + 3] != ' ' ||
      !isDigit(text[at + 4]) || (at > 0 && isWordChar(text[at - 1]))) {
    return at;
  }
  std::size_t end = at + 5;
  while (end < text.size() && isDigit(text[end])) ++end;
  return end;
}

// The next position at or after `at` that is not inside a time stamp.
std::size_t skipTimeStamps(std::string_view text, std::size_t at) {
  for (std::size_t end; at < text.size() && (end = timeStampEnd(text, at)) != at;) at = end;
  return at;
}

}  // namespace

std::string withoutTimeStamps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = text.find('t'); at != std::string_view::npos; at = text.find('t', at)) {
    const std::size_t end = skipTimeStamps(text, at);
    if (end == at) {
      ++at;
      continue;
    }
    out.append(text, copied, at - copied);
    copied = at = end;
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

bool equalWithoutTimeStamps(std::string_view a, std::string_view b) {
  // Walks both texts at once, stepping over time stamps, so nothing is copied.
  std::size_t i = 0, j = 0;
  for (;;) {
    i = skipTimeStamps(a, i);
    j = skipTimeStamps(b, j);
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
    if (a[i] != b[j]) return false;
    ++i;
    ++j;
  }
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
  if (equalWithoutTimeStamps(current, plan.value())) return false;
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
