/*
 * Death tests run each scenario in a child process and check its exit code and the text it writes
 * to standard error. They cover the default and installed panic handlers and the single tear-down
 * of ClaimProcessEnd.
 */
#include "platform/panic.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <unistd.h>

#include <chrono>
#include <iostream>
#include <stdexcept>
#include <thread>

#include "base/log.h"
#include "platform/thread.h"

namespace platform {
namespace {

TEST(StartThreadTest, RunsTheBodyOnANamedThread) {
  std::string name;
  std::thread t = StartThread("a-rather-long-thread-name", [&] {
    char buf[32] = {};
    pthread_getname_np(pthread_self(), buf, sizeof buf);
    name = buf;
  });
  t.join();
  // Linux thread names hold 15 bytes plus the terminating NUL.
  EXPECT_EQ(name, "a-rather-long-t");  // the system keeps 15 bytes
}

TEST(StartThreadDeathTest, PanicOnAThreadGoesToTheDefaultHandler) {
  struct Case {
    std::function<void()> body;
    std::string printed;
  } cases[] = {
      {[] { throw base::Panic::Text("broken invariant"); }, "Unexpected runtime error: broken invariant\n"},
      {[] { throw std::runtime_error("bad state"); }, "Unexpected runtime error: bad state\n"},
      {[] { throw 42; }, "Unexpected runtime error: Unexpected panic type\n"},
  };
  // There is one case per panic kind: a base::Panic, a standard exception, and a thrown int that
  // CurrentPanic reports as kOther.
  for (const auto& c : cases) {
    EXPECT_EXIT(
        {
          base::log::SetDefaultLogger(base::log::StderrSink());
          StartThread("panicking", c.body).join();
        },
        ::testing::ExitedWithCode(1), c.printed);
  }
}

TEST(StartThreadDeathTest, InstalledHandlerSeesThePanicAndTheProcessEnds) {
  EXPECT_EXIT(
      {
        SetPanicHandler([](const std::string& trace) {
          // The main thread below never ends, so exit code 1 can only come from the panic path.
          std::cerr << "handled: " << CurrentPanic().value << (trace.empty() ? " without trace" : " with trace")
                    << std::flush;
        });
        StartDetachedThread("panicking", [] { throw base::Panic::Text("boom"); });
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      },
      ::testing::ExitedWithCode(1), "handled: boom with trace");
}

TEST(ProcessEndDeathTest, OnlyTheFirstClaimantTearsDown) {
  EXPECT_EXIT(
      {
        ClaimProcessEnd();
        // A second tear-down (say, the normal end racing an interrupt) must wait, not run.
        StartDetachedThread("second", [] {
          ClaimProcessEnd();
          // Never reached: the second claimant blocks in ClaimProcessEnd, so the exit code stays
          // 3.
          _exit(9);
        });
        while (ProcessEndWaiters() == 0) std::this_thread::yield();
        ExitProcess(3);
      },
      ::testing::ExitedWithCode(3), "");
}

}  // namespace
}  // namespace platform
