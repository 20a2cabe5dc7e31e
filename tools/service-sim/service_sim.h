#pragma once
// The local stand-in for the Varnhold web service: its state (pairings, keys,
// uploads, the watchlist, switched-on faults, the log of received requests)
// and the answer to every request. The HTTP server calls `handle` from one
// thread per connection.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "net/http_server.h"

namespace vrn::sim {

struct SimOptions {
  std::filesystem::path uploads;  // empty: uploads are kept in memory only
  double approveAfter = 2;        // seconds; negative: only by hand
  double expireAfter = 900;       // seconds until a pairing request is unknown
  std::string addonVersion = "1.4.0";
  std::string programVersion = "0.6.7";
  std::optional<std::string> program;  // the executable's bytes; generated when absent
  std::optional<std::string> addon;    // the addon archive's bytes; generated when absent
  // The digest published for the program, as a release's SHA256SUMS gives it;
  // the digest of the bytes served when absent.
  std::optional<std::string> programSha256;
};

// Names of the endpoints as the fault switch knows them.
const std::vector<std::string>& endpointNames();

class ServiceSim {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ServiceSim(SimOptions options);

  HttpResponse handle(const HttpRequest& request);

  // HOST:PORT, for the addresses it hands out to a request without a Host
  // header; known only once the server listens.
  void setListenAddress(std::string address);

  // Lets every stalled request go, so the server can stop.
  void shutdown();

 private:
  struct Pairing {
    std::string secret;
    Clock::time_point started;
    bool approved = false;
    std::string key;  // once handed out, the same key again
  };
  struct Received {
    std::string method;
    std::string target;
    std::string endpoint;
    std::vector<std::pair<std::string, std::string>> headers;
    std::size_t bodySize = 0;
    std::string bodySha256;
    int status = 0;  // 0: no answer (stalled, or closed on purpose)
  };
  struct Upload {
    std::string file;
    std::size_t size = 0;
    std::string sha256;
    bool duplicate = false;
  };

  HttpResponse control(const HttpRequest& request);
  HttpResponse route(const HttpRequest& request, const std::string& endpoint, const std::vector<std::string>& parts);
  // The fault to apply, after waiting out a stall; empty when none.
  std::string faultFor(const std::string& endpoint);
  bool authorised(const HttpRequest& request);
  std::string baseAddress(const HttpRequest& request);

  HttpResponse startPairing(const HttpRequest& request);
  HttpResponse claim(const HttpRequest& request, const std::string& code);
  HttpResponse approvalPage(const HttpRequest& request, const std::string& code);
  HttpResponse scan(const HttpRequest& request);
  HttpResponse picks(const HttpRequest& request);
  HttpResponse alerts(const HttpRequest& request);
  HttpResponse watch(const HttpRequest& request, const std::string& market, const std::string& item);

  bool approvedNow(Pairing& pairing, Clock::time_point now) const;
  bool expired(const Pairing& pairing, Clock::time_point now) const;

  const SimOptions options_;
  const std::string program_;
  const std::string programSha256_;

  std::mutex mutex_;
  std::string listenAddress_;
  std::condition_variable faultChanged_;
  bool stopping_ = false;
  std::map<std::string, std::string> faults_;  // endpoint -> "503", "stall", "close", "damaged"
  std::map<std::string, Pairing> pairings_;
  std::set<std::string> keys_;
  std::set<std::string> seenScans_;  // SHA-256 of every scan body taken
  std::vector<Upload> uploads_;
  std::vector<Received> received_;
  std::size_t receivedBase_ = 0;           // entries cleared before received_[0]
  std::map<std::int64_t, bool> watching_;  // item -> on the watchlist
  // key -> item -> the crossing last reported ("below" or "above" and the
  // day), so that each crossing is reported once, as the service does.
  std::map<std::string, std::map<std::int64_t, std::string>> reported_;
};

}  // namespace vrn::sim
