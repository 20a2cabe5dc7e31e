#pragma once
// The panel server: a small HTTP server on the loopback address, at a port
// the system chooses, that serves the panel page, its logo and the panel
// state as JSON, and runs the actions the page names. It answers only under
// a prefix made of a random token that is new at every start, so a page of
// an earlier run, or any other local program or web page, reaches nothing.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "market/panel_records.h"
#include "net/http_server.h"
#include "scans/backups.h"
#include "ui/actions.h"

namespace vrn {

// A game account as the panel lists it.
struct PanelAccount {
  std::string name;
  std::string lastScan;  // its newest scan the service answered, as a short time text; empty for none
  bool sent = true;      // its scans are sent
};

// A state line of this run, with its local time ("09:05:30").
struct PanelActivity {
  std::string time;
  std::string text;
};

// A pairing that waits for the player's approval in the browser.
struct PanelPairing {
  std::string code;
  std::string address;         // the approval page
  bool browserOpened = false;  // a browser was started with it
};

// What the page shows, read afresh at every state request.
struct PanelState {
  std::string version;
  std::string account;
  std::string status;
  std::string lastScan;
  std::string lastScanSaid;
  bool connected = false;
  std::string wow;
  std::string addon;
  std::string companionUpdate;
  std::string addonUpdate;
  bool updatesItself = true;
  bool autostart = false;
  bool autoUpdate = false;
  bool notifications = true;
  std::vector<PanelAlert> alerts;       // newest first
  std::vector<PanelPick> picks;         // highest profit first
  std::vector<PanelAccount> accounts;   // the game folder's accounts, by name
  std::vector<PanelActivity> activity;  // this run's state lines, newest first
  bool trayShown = true;                // a tray shows the icon; else the page is the only way in
  std::string platform;                 // "windows" or "linux", for the words of the page
  std::string autostartTitle;           // the autostart switch's name, as the tray names it
  std::optional<PanelPairing> pairing;  // while a pairing waits
};

// The state as the page reads it: compact JSON in a fixed key order, every
// key present, then a line feed.
std::string panelStateJson(const PanelState& state);

using PanelStateFunction = std::function<PanelState()>;

// What the panel reads from the program, each afresh at every request.
struct PanelSources {
  PanelStateFunction state;
  // The backup copies for the Backups card, read only when the page shows or
  // refreshes the card; none when absent.
  std::function<std::vector<AccountBackups>()> backups;
  // The plain-text report of the "Copy report" button, given the panel's
  // own secrets (its address and token) to mask with the program's; the
  // panel answers 404 to a report request when absent.
  std::function<std::string(const std::vector<std::string>& panelSecrets)> report;
};

// The copies as the page reads them: {"accounts": [{"account", "copies":
// [{"name", "file", "when", "size"}]}]}, compact, then a line feed.
std::string backupsJson(const std::vector<AccountBackups>& accounts);

// Bounds for a server that every local process can reach: no request may
// hold a connection or memory for long. The page's own requests carry no
// body, so a body gets a short time of its own.
struct PanelLimits {
  std::size_t maxConnections = 32;
  std::chrono::milliseconds idleTimeout{10000};
  std::chrono::milliseconds bodyTimeout{2000};
  std::size_t maxHeadSize = 8u << 10;
  std::size_t maxBodySize = 4u << 10;
};

class Panel {
 public:
  // The panel's address: "http://127.0.0.1:PORT/TOKEN/".
  std::string URL() const;
  // Answers one request; the server's only handler.
  HttpResponse ServeHTTP(const HttpRequest& request) const;

  const std::string& token() const { return token_; }

 private:
  friend Result<std::unique_ptr<Panel>> StartPanel(PanelSources, ActionHandler, PanelLimits);
  Panel(std::string token, PanelSources sources, ActionHandler run);

  bool isOurAddress(std::string_view hostAndPort) const;
  bool hostIsOurs(const HttpRequest& request) const;
  bool originIsOurs(const HttpRequest& request) const;
  HttpResponse runAction(const HttpRequest& request, std::string_view name) const;

  const std::string token_;
  const PanelSources sources_;
  const ActionHandler run_;
  // Known once the server listens; a request that comes before it is
  // answered as one for another host.
  std::atomic<std::uint16_t> port_{0};
  std::unique_ptr<HttpServer> server_;
};

// Starts the server with a fresh token. The sources and the action handler
// are called from the server's threads, several at once.
Result<std::unique_ptr<Panel>> StartPanel(PanelSources sources, ActionHandler run, PanelLimits limits = {});

}  // namespace vrn
