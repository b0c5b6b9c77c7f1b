/*
 * Exercises Subscribe and Unsubscribe by sending signals to the test process with kill and waiting
 * on the queues with TakeFor. The dispatcher delivers on its own thread, so each check waits with
 * a time limit instead of reading at once. Subscriptions are global to the process, so each test
 * unsubscribes every queue it made, which puts the handlers back before the next test runs.
 */
#include "platform/signals.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>

#include <gtest/gtest.h>

namespace platform {
namespace {

using std::chrono::seconds;

// Passing a null new action reads the disposition without changing it.
void (*CurrentHandler(int sig))(int) {
  struct sigaction cur{};
  sigaction(sig, nullptr, &cur);
  return cur.sa_handler;
}

TEST(SignalsTest, RaisedSignalReachesEverySubscribedQueue) {
  auto all = std::make_shared<SignalQueue>(1);
  auto term_only = std::make_shared<SignalQueue>(1);
  ASSERT_TRUE(Subscribe(all, InterruptSignals()));
  ASSERT_TRUE(Subscribe(term_only, {SIGTERM}));

  // SIGINT is taken before SIGTERM is sent because `all` has room for only one signal.
  ASSERT_EQ(::kill(getpid(), SIGINT), 0);
  EXPECT_EQ(all->TakeFor(seconds(5)), SIGINT);
  ASSERT_EQ(::kill(getpid(), SIGTERM), 0);
  EXPECT_EQ(all->TakeFor(seconds(5)), SIGTERM);
  EXPECT_EQ(term_only->TakeFor(seconds(5)), SIGTERM);
  EXPECT_EQ(term_only->Size(), 0u);  // it never saw the interrupt

  Unsubscribe(all);
  Unsubscribe(term_only);
  // Assumes the test process started with default dispositions, which Unsubscribe restores.
  for (int sig : InterruptSignals()) EXPECT_EQ(CurrentHandler(sig), SIG_DFL) << sig;
}

TEST(SignalsTest, FullQueueDropsInsteadOfStallingDelivery) {
  auto first = std::make_shared<SignalQueue>(1);
  ASSERT_TRUE(Subscribe(first, {SIGALRM, SIGQUIT}));
  ASSERT_EQ(::kill(getpid(), SIGALRM), 0);
  // While `first` still holds SIGALRM, the dispatcher has to drop SIGQUIT rather than wait.
  ASSERT_EQ(::kill(getpid(), SIGQUIT), 0);  // finds the queue full
  auto later = std::make_shared<SignalQueue>(1);
  ASSERT_TRUE(Subscribe(later, {SIGTTIN}));
  ASSERT_EQ(::kill(getpid(), SIGTTIN), 0);
  EXPECT_EQ(later->TakeFor(seconds(5)), SIGTTIN);  // the dispatcher is still running
  // The short wait is enough because SIGALRM has already been queued.
  EXPECT_EQ(first->TakeFor(seconds(1)), SIGALRM);  // the first signal wins
  Unsubscribe(first);
  Unsubscribe(later);
}

TEST(SignalsTest, UnsubscribeKeepsSignalsOthersStillListenTo) {
  auto a = std::make_shared<SignalQueue>();
  auto b = std::make_shared<SignalQueue>();
  ASSERT_TRUE(Subscribe(a, {SIGINT}));
  ASSERT_TRUE(Subscribe(b, {SIGINT}));
  Unsubscribe(a);
  // The handler stays installed while `b` still listens to SIGINT.
  EXPECT_NE(CurrentHandler(SIGINT), SIG_DFL);
  ASSERT_EQ(::kill(getpid(), SIGINT), 0);
  EXPECT_EQ(b->TakeFor(seconds(5)), SIGINT);
  EXPECT_EQ(a->Size(), 0u);
  Unsubscribe(b);
  EXPECT_EQ(CurrentHandler(SIGINT), SIG_DFL);
}

TEST(SignalsTest, UncatchableSignalsAreRefused) {
  auto q = std::make_shared<SignalQueue>();
  EXPECT_FALSE(Subscribe(q, {SIGKILL}).has_value());
  // Signal 0 is out of range and is refused like SIGKILL.
  EXPECT_FALSE(Subscribe(q, {0}).has_value());
}

}  // namespace
}  // namespace platform
