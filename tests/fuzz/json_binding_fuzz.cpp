// Every reply of the service is outside input: whatever bytes arrive, the
// decoding of a record must neither crash nor write outside the record, and
// what it yields must be usable by the code that shows it.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/app.h"
#include "market/market.h"
#include "net/json_binding.h"
#include "scans/scan_upload.h"

namespace {

struct PicksReply {
  std::int64_t Market = 0;
  std::vector<vrn::Pick> Picks;
  static constexpr auto jsonFields() {
    return std::make_tuple(vrn::json::field("Market", &PicksReply::Market),
                           vrn::json::field("Picks", &PicksReply::Picks));
  }
};

struct AlertsReply {
  std::vector<vrn::Alert> Alerts;
  static constexpr auto jsonFields() { return std::make_tuple(vrn::json::field("Alerts", &AlertsReply::Alerts)); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  vrn::Outcome outcome;
  (void)vrn::json::decodeFirstValue(text, outcome);
  (void)outcome.String();

  PicksReply picks;
  if (vrn::json::decodeFirstValue(text, picks).ok()) {
    for (const vrn::Pick& pick : picks.Picks) (void)vrn::NewPanelPick(pick);
  }

  AlertsReply alerts;
  if (vrn::json::decodeFirstValue(text, alerts).ok()) {
    for (const vrn::Alert& alert : alerts.Alerts) (void)alert.String();
  }

  vrn::Config config;
  (void)vrn::json::decodeDocument(text, config);
  (void)vrn::encodeConfig(config, config.Key);
  return 0;
}
