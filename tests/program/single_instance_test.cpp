#include "program/single_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <random>
#include <thread>

namespace vrn {
namespace {

using namespace std::chrono_literals;

// An older instance that goes away after a given number of quit signals
// (never, with -1).
class OlderInstance final : public InstanceGuard {
 public:
  explicit OlderInstance(int quitsAfter) : quitsAfter_(quitsAfter) {}
  Outcome tryAcquire() override {
    ++attempts;
    return (quitsAfter_ >= 0 && signals >= quitsAfter_) ? Outcome::Acquired : Outcome::AlreadyRunning;
  }
  void signalQuit() override { ++signals; }
  void resetQuit() override { ++resets; }
  void waitQuit() override {}

  int attempts = 0, signals = 0, resets = 0;

 private:
  int quitsAfter_;
};

TEST(SingleInstance, AnOlderInstanceThatStaysGetsFiftySignalsThenTheUserIsTold) {
  OlderInstance guard(-1);
  int informed = 0;
  std::chrono::milliseconds slept{0};
  EXPECT_FALSE(becomeOnlyInstance(
      guard, [&] { ++informed; }, [&](auto d) { slept += d; }));
  EXPECT_EQ(guard.attempts, 51);
  EXPECT_EQ(guard.signals, 50);
  EXPECT_EQ(slept, 10000ms);
  EXPECT_EQ(informed, 1);
  EXPECT_EQ(guard.resets, 0);
}

TEST(SingleInstance, AnOlderInstanceThatQuitsIsReplacedAndTheSignalReset) {
  OlderInstance guard(3);
  int informed = 0;
  EXPECT_TRUE(becomeOnlyInstance(
      guard, [&] { ++informed; }, [](auto) {}));
  EXPECT_EQ(guard.attempts, 4);
  EXPECT_EQ(guard.resets, 1);
  EXPECT_EQ(informed, 0);
}

std::string uniqueName() { return "VRN-Companion-test-" + std::to_string(std::random_device{}()); }

// The real named objects of the platform: a second guard takes over only
// after the first one was asked to quit and went away.
TEST(InstanceGuard, ASecondInstanceTakesOverOnlyAfterTheFirstQuits) {
  const std::string name = uniqueName();
  auto first = makeInstanceGuard(name);
  ASSERT_EQ(first->tryAcquire(), InstanceGuard::Outcome::Acquired);

  std::promise<void> quitAsked;
  std::thread quitWatch([&] {
    first->waitQuit();
    quitAsked.set_value();
  });

  auto second = makeInstanceGuard(name);
  EXPECT_EQ(second->tryAcquire(), InstanceGuard::Outcome::AlreadyRunning);
  auto asked = quitAsked.get_future();
  EXPECT_EQ(asked.wait_for(300ms), std::future_status::timeout);  // nobody asked yet

  std::atomic<bool> firstGone{false};
  std::thread firstQuits([&] {
    asked.wait();
    quitWatch.join();
    first.reset();
    firstGone = true;
  });
  const bool alone = becomeOnlyInstance(
      *second, [] {}, [](auto d) { std::this_thread::sleep_for(d); });
  firstQuits.join();
  EXPECT_TRUE(alone);
  EXPECT_TRUE(firstGone);

  // The new instance's own quit watch does not fire on leftovers...
  std::promise<void> secondAsked;
  std::thread secondWatch([&] {
    second->waitQuit();
    secondAsked.set_value();
  });
  auto secondFuture = secondAsked.get_future();
  EXPECT_EQ(secondFuture.wait_for(500ms), std::future_status::timeout);
  // ...but does on a real request from a third start.
  makeInstanceGuard(name)->signalQuit();
  EXPECT_EQ(secondFuture.wait_for(5s), std::future_status::ready);
  secondWatch.join();
}

}  // namespace
}  // namespace vrn
