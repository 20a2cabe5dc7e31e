#include "market/market.h"

#include <gtest/gtest.h>

#include "tests/support/core/app_fixture.h"

namespace vrn {
namespace {

TEST(Coins, WritesGoldSilverAndCopper) {
  const std::pair<std::int64_t, const char*> cases[] = {{0, "0c"},
                                                        {1, "1c"},
                                                        {7, "7c"},
                                                        {99, "99c"},
                                                        {100, "1s"},
                                                        {10000, "1g"},
                                                        {10100, "1g 1s"},
                                                        {123456, "12g 34s 56c"},
                                                        {-1, "0c"},
                                                        {-123456, "0c"},
                                                        {INT64_MAX, "922337203685477g 58s 7c"}};
  for (const auto& [copper, text] : cases) EXPECT_EQ(Coins(copper), text) << copper;
}

TEST(Alert, OneLineText) {
  const Alert alert{.Name = "Peacebloom", .House = "H", .Kind = "K", .Now = 12345, .Limit = 10000, .URL = "u"};
  EXPECT_EQ(alert.String(), "Peacebloom is at 1g 23s 45c - K your 1g (H)");
}

TEST(NewPanelPick, CostAndGain) {
  struct Case {
    std::int64_t units, buy, profit;
    const char* cost;
    const char* profitText;
    std::int64_t gain;
  };
  const Case cases[] = {
      {20, 1500, 9000, "3g", "90s", 30}, {3, 333, 100, "9s 99c", "1s", 10}, {0, 1500, 100, "0c", "1s", 0},
      {1, 10000, -500, "1g", "0c", -5},  {5, -10, 100, "0c", "1s", 0},
  };
  for (const Case& c : cases) {
    const PanelPick p = NewPanelPick(Pick{.Units = c.units, .Buy = c.buy, .Target = 2000, .Profit = c.profit});
    EXPECT_EQ(p.Cost, c.cost) << c.units << "x" << c.buy;
    EXPECT_EQ(p.Profit, c.profitText);
    EXPECT_EQ(p.Gain, c.gain);
    EXPECT_EQ(p.Sell, "20s");
  }
  EXPECT_EQ(NewPanelPick(Pick{.Buy = -10}).Buy, "0c");
}

class MarketService : public test::AppTest {
 protected:
  std::int64_t market() const { return record().picksMarket; }
};

TEST_F(MarketService, NotConnectedNothingIsAsked) {
  EXPECT_TRUE(Alerts(*app).empty());
  EXPECT_TRUE(Picks(*app).empty());
  EXPECT_FALSE(Watch(*app, 1, true));
  EXPECT_EQ(service.requestCount(), 0u);
}

TEST_F(MarketService, PicksSetTheMarketThatWatchUses) {
  connect();
  EXPECT_FALSE(Watch(*app, 2589, true));  // no market yet: no request
  EXPECT_EQ(service.requestCount(), 0u);

  service.replyJson("GET", "/api/v1/picks", R"({"MARKET":7,"picks":[{"name":"Linen","units":3,"item_id":2589,
      "lines":[{"kind":"name epic","text":"Linen"},{"kind":"sell","text":"Sells for","copper":25}],"watching":false}]})");
  const auto picks = Picks(*app);
  ASSERT_EQ(picks.size(), 1u);
  EXPECT_EQ(picks[0].ItemID, 2589);
  ASSERT_TRUE(picks[0].Lines.has_value());
  EXPECT_EQ((*picks[0].Lines)[1].Copper, 25);
  EXPECT_FALSE(picks[0].Professions.has_value());
  EXPECT_EQ(market(), 7);

  service.reply("POST", "/api/v1/markets/7/items/2589/watch", 200);
  EXPECT_TRUE(Watch(*app, 2589, true));
  const auto sent = service.lastRequest();
  EXPECT_EQ(sent.body, R"({"watch":true})");
  EXPECT_EQ(sent.header("Content-Type"), "application/json");
  EXPECT_EQ(sent.header("Authorization"), "Bearer k1");
  for (int status : {201, 204, 500}) {
    service.reply("POST", "/api/v1/markets/7/items/2589/watch", status);
    EXPECT_FALSE(Watch(*app, 2589, false)) << status;
  }

  // A number sent as text spoils the whole answer; the market stays.
  service.replyJson("GET", "/api/v1/picks", R"({"market":9,"picks":[{"units":"3"}]})");
  EXPECT_TRUE(Picks(*app).empty());
  EXPECT_EQ(market(), 7);
  // A good answer without a market clears it.
  service.replyJson("GET", "/api/v1/picks", R"({"picks":[]})");
  EXPECT_TRUE(Picks(*app).empty());
  EXPECT_EQ(market(), 0);
}

TEST_F(MarketService, AlertsInTheServicesOrder) {
  connect();
  service.replyJson("GET", "/api/v1/alerts", R"({"alerts":[{"name":"A","url":"https://x/1"},{"name":"B"}]})");
  const auto alerts = Alerts(*app);
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0].Name, "A");
  EXPECT_EQ(alerts[1].Name, "B");
  service.reply("GET", "/api/v1/alerts", 503, "{}");
  EXPECT_TRUE(Alerts(*app).empty());
}

}  // namespace
}  // namespace vrn
