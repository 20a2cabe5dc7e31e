#include "addon/addon_data.h"

#include <algorithm>
#include <array>
#include <bit>
#include <chrono>
#include <cstdint>
#include <cstring>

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
  auto reply = request(app.service(), {.method = "GET", .path = path, .key = key, .limit = [](int status) {
                                         return status == 200 ? kAddonDataLimit + 1 : 0;
                                       }});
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

// Plans are tens of megabytes with a time field every few dozen bytes, so
// the search for "t = " looks at 16 places at once: the compiler turns each
// comparison of a block into one vector instruction.
constexpr std::size_t kBlockSize = 16;
typedef std::uint8_t Block __attribute__((vector_size(kBlockSize)));

Block loadBlock(const char* from) {
  Block block;
  std::memcpy(&block, from, kBlockSize);
  return block;
}

Block inRange(Block bytes, std::uint8_t low, std::uint8_t high) {
  return static_cast<Block>(static_cast<Block>(bytes - low) <= static_cast<std::uint8_t>(high - low));
}

// Where a time stamp begins among the 16 places starting at `from`, as the
// top bit of one byte per place in two halves of 8, the first place lowest.
// The caller guarantees a readable byte before the block and 4 after it.
std::array<std::uint64_t, 2> timeStampsIn(const char* from) {
  const Block before = loadBlock(from - 1);
  const Block letter = static_cast<Block>(before | 0x20);
  const auto wordBefore = inRange(before, '0', '9') | inRange(letter, 'a', 'z') | (before == '_');
  const auto hits = (loadBlock(from) == 't') & (loadBlock(from + 1) == ' ') & (loadBlock(from + 2) == '=') &
                    (loadBlock(from + 3) == ' ') & inRange(loadBlock(from + 4), '0', '9') & ~wordBefore;
  std::array<std::uint64_t, 2> halves;
  std::memcpy(halves.data(), &hits, sizeof halves);
  for (auto& half : halves) {
    if constexpr (std::endian::native == std::endian::big) half = __builtin_bswap64(half);
    half &= 0x8080808080808080u;
  }
  return halves;
}

// Where the next time stamp at or after `from` begins, or the text's size.
std::size_t nextTimeStamp(std::string_view text, std::size_t from) {
  std::size_t at = from;
  if (at == 0 && !text.empty()) {
    if (timeStampEnd(text, 0) != 0) return 0;
    at = 1;
  }
  for (; at + kBlockSize + 4 <= text.size(); at += kBlockSize) {
    const auto halves = timeStampsIn(text.data() + at);
    if (halves[0] != 0) return at + static_cast<std::size_t>(std::countr_zero(halves[0])) / 8;
    if (halves[1] != 0) return at + 8 + static_cast<std::size_t>(std::countr_zero(halves[1])) / 8;
  }
  for (; at < text.size(); ++at) {
    if (timeStampEnd(text, at) != at) return at;
  }
  return text.size();
}

}  // namespace

std::string withoutTimeStamps(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t at = nextTimeStamp(text, 0); at < text.size(); at = nextTimeStamp(text, copied)) {
    out.append(text, copied, at - copied);
    copied = skipTimeStamps(text, at);
  }
  out.append(text, copied, std::string_view::npos);
  return out;
}

bool equalWithoutTimeStamps(std::string_view a, std::string_view b) {
  // Walks both texts at once, comparing the stretches between time stamps
  // whole and stepping over the stamps, so nothing is copied.
  std::size_t i = 0, j = 0;
  std::size_t nextInA = nextTimeStamp(a, 0), nextInB = nextTimeStamp(b, 0);
  for (;;) {
    const std::size_t same = std::min(nextInA - i, nextInB - j);
    if (same != 0 && std::memcmp(a.data() + i, b.data() + j, same) != 0) return false;
    i += same;
    j += same;
    if (i == nextInA) nextInA = nextTimeStamp(a, i = skipTimeStamps(a, i));
    if (j == nextInB) nextInB = nextTimeStamp(b, j = skipTimeStamps(b, j));
    if (i == a.size() || j == b.size()) return i == a.size() && j == b.size();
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
  const std::string note =
      format("local _, broker = ...\nbroker.companion = { version = \"%s\", t = %d, account = \"%s\", scans = %d }\n",
             version, static_cast<std::int64_t>(now), account, scans);
  (void)writeFileAtomic(folder / "Companion.lua", note, {.mode = kSharedFile});
}

bool refreshPlanFile(const fs::path& planFile, std::string_view plan) {
  const std::string current = readWholeFile(planFile).valueOr({});
  if (equalWithoutTimeStamps(current, plan)) return false;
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
