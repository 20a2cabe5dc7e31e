#pragma once
// What the tray side and the panel both show, under the view lock. Lock
// order: the view lock may be held while the App mutex is taken, never the
// reverse.

#include <mutex>
#include <string>
#include <vector>

#include "market/panel_records.h"

namespace vrn {

struct ViewState {
  std::mutex lock;
  std::string status;               // the last state line; empty at start
  std::vector<PanelAlert> alerts;   // newest first, at most 10
  std::vector<PanelPick> picks;     // highest profit first
  std::string alertLink;            // opened by the alert item: the newest alert's page
};

}  // namespace vrn
