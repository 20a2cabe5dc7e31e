#include "desktop/click_board.h"

#include <gtest/gtest.h>

#include <future>
#include <vector>

namespace vrn {
namespace {

using namespace std::chrono_literals;

class ClickBoardTest : public ::testing::Test {
 protected:
  // A reader on a thread of its own; TearDown closes the board, so a reader
  // that was never served cannot keep the test from ending.
  std::shared_future<std::optional<TrayItem>> reader(std::vector<TrayItem> items) {
    auto future = std::async(std::launch::async, [this, items] { return board.wait(items); }).share();
    readers.push_back(future);
    return future;
  }

  static std::optional<TrayItem> result(const std::shared_future<std::optional<TrayItem>>& future) {
    EXPECT_EQ(future.wait_for(5s), std::future_status::ready) << "the reader never woke";
    return future.wait_for(0s) == std::future_status::ready ? future.get() : std::optional<TrayItem>(-1);
  }

  void TearDown() override { board.close(); }

  ClickBoard board;
  std::vector<std::shared_future<std::optional<TrayItem>>> readers;
};

TEST_F(ClickBoardTest, ClickWhileNobodyWaitsIsLostNotQueued) {
  EXPECT_FALSE(board.click(1));
  auto late = reader({1});
  ASSERT_TRUE(board.awaitReader(1, 5s));
  // The earlier click must not reach the reader that came afterwards.
  EXPECT_EQ(late.wait_for(100ms), std::future_status::timeout);
  EXPECT_TRUE(board.click(1));
  EXPECT_EQ(result(late), 1);
}

TEST_F(ClickBoardTest, WaitingReaderGetsExactlyOneClickOfItsItems) {
  auto waiting = reader({1, 2});
  ASSERT_TRUE(board.awaitReader(2, 5s));
  EXPECT_FALSE(board.click(3)) << "nobody waits for item 3";
  EXPECT_TRUE(board.click(2));
  // Served but perhaps not awake yet: a second click must not overwrite the first.
  EXPECT_FALSE(board.click(1));
  EXPECT_EQ(result(waiting), 2);
}

TEST_F(ClickBoardTest, EachClickGoesToOneReaderThatWantsIt) {
  auto first = reader({1});
  ASSERT_TRUE(board.awaitReader(1, 5s));
  auto second = reader({1, 2});
  auto other = reader({3});
  ASSERT_TRUE(board.awaitReader(2, 5s));
  ASSERT_TRUE(board.awaitReader(3, 5s));

  EXPECT_TRUE(board.click(1));
  EXPECT_TRUE(board.click(1));
  EXPECT_FALSE(board.click(1)) << "both readers of item 1 are served";
  EXPECT_EQ(result(first), 1);
  EXPECT_EQ(result(second), 1);
  EXPECT_EQ(other.wait_for(50ms), std::future_status::timeout);
}

TEST_F(ClickBoardTest, CloseWakesReadersWithNothingAndEndsLaterWaits) {
  auto a = reader({1});
  auto b = reader({1, 2});
  ASSERT_TRUE(board.awaitReader(2, 5s));
  board.close();
  EXPECT_EQ(result(a), std::nullopt);
  EXPECT_EQ(result(b), std::nullopt);

  EXPECT_EQ(result(reader({1})), std::nullopt) << "a wait after the close returns at once";
  EXPECT_FALSE(board.click(1));
  EXPECT_FALSE(board.awaitReader(1, 10ms));
  EXPECT_TRUE(board.closed());
}

}  // namespace
}  // namespace vrn
