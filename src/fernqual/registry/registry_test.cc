/*
 * Drives the registry with fake resources whose Setup and Cleanup can be made to fail, pause or
 * observe state. The tests check the order of deletions, the failure report, the refusal of
 * resources once a clean-up has begun, and the clean-up journal's contents before set-up and after
 * clean-up.
 */
#include "fernqual/registry/registry.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <future>
#include <latch>
#include <mutex>
#include <thread>

namespace fernqual::registry {
namespace {

using namespace std::chrono_literals;

// Records the order of clean-ups across resources.
struct Journal {
  std::mutex mu;
  // Names in the order Cleanup was called, failed calls included.
  std::vector<std::string> cleaned;
};

class FakeResource : public ResourceBase {
 public:
  FakeResource(std::string name, Journal* journal, std::string setup_error = "", std::string cleanup_error = "")
      : name_(std::move(name)), journal_(journal), setup_error_(std::move(setup_error)),
        cleanup_error_(std::move(cleanup_error)) {}

  // Counts each call before anything else, then runs the onSetup hook and waits on gate when they
  // are set, so a test can see the worker inside Setup and hold it there.
  base::Status Setup() override {
    ++setups;
    if (onSetup) onSetup();
    if (gate) gate->wait();
    if (!setup_error_.empty()) return base::Err(setup_error_);
    return base::Ok();
  }
  base::Status Cleanup() override {
    std::lock_guard lock(journal_->mu);
    journal_->cleaned.push_back(name_);
    if (!cleanup_error_.empty()) return base::Err(cleanup_error_);
    return base::Ok();
  }
  std::string Kind() const override { return "fake " + name_; }
  // Every fake names a "fake" entry, so a registry with a journal records and forgets each one.
  std::optional<localapi::JournalEntry> Entry() const override { return localapi::JournalEntry{"fake", name_}; }

  std::atomic<int> setups{0};
  std::function<void()> onSetup;
  std::latch* gate = nullptr;

 private:
  std::string name_;
  Journal* journal_;
  std::string setup_error_, cleanup_error_;
};

struct Fixture {
  Journal journal;
  std::vector<std::string> printed;
  // A 1 ms tick keeps queued jobs from waiting the default 100 ms, and print collects the report
  // instead of writing to standard output.
  std::shared_ptr<Registry> registry =
      New({.tick = 1ms, .print = [this](std::string_view s) { printed.emplace_back(s); }});
  std::shared_ptr<FakeResource> Make(std::string name, std::string setup_error = "", std::string cleanup_error = "") {
    return std::make_shared<FakeResource>(std::move(name), &journal, std::move(setup_error), std::move(cleanup_error));
  }
};

TEST(Registry, RecordsWhatWasSetUpAndCleansNewestFirst) {
  Fixture f;
  auto bucket = f.Make("bucket");
  auto broken = f.Make("broken", "CreateBucket failed");
  auto object = f.Make("object");
  ASSERT_TRUE(f.registry->AddResource(bucket));
  // A failed set-up returns its own error and is not recorded, so Size counts only bucket and
  // object.
  auto r = f.registry->AddResource(broken);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "CreateBucket failed");
  ASSERT_TRUE(f.registry->AddResource(object));
  EXPECT_EQ(f.registry->Size(), 2u);

  EXPECT_TRUE(f.registry->CleanAll().empty());
  EXPECT_EQ(f.journal.cleaned, (std::vector<std::string>{"object", "bucket"}));  // the failed one never
  EXPECT_EQ(f.registry->Size(), 0u);
  // A second clean-up finds an empty stack, so there are no failures and CleanAllAndLogErrors
  // prints nothing.
  EXPECT_TRUE(f.registry->CleanAll().empty());
  EXPECT_TRUE(f.registry->CleanAllAndLogErrors());
  EXPECT_TRUE(f.printed.empty());
}

TEST(Registry, CleanupFailuresMakeOneReportNewestFirst) {
  Fixture f;
  ASSERT_TRUE(f.registry->AddResource(f.Make("a", "", "a is gone")));
  ASSERT_TRUE(f.registry->AddResource(f.Make("b")));
  ASSERT_TRUE(f.registry->AddResource(f.Make("c", "", "c is busy")));
  auto s = f.registry->CleanAllAndLogErrors();
  ASSERT_FALSE(s);
  // c's failure comes before a's because deletion runs newest first; b succeeded and is left out
  // of the report.
  const std::string msg =
      "failed to cleanup with errors: \n"
      "cleaning fake c failed with error c is busy \n"
      "cleaning fake a failed with error a is gone \n";
  EXPECT_EQ(s.error().message(), msg);
  EXPECT_EQ(f.printed, (std::vector<std::string>{"Failed to fully clean up the test environment: " + msg + "\n"}));
  EXPECT_EQ(f.journal.cleaned, (std::vector<std::string>{"c", "b", "a"}));
  EXPECT_EQ(f.registry->Size(), 0u);
}

TEST(Registry, NoResourceIsTakenOnceCleanupHasBegun) {
  Fixture f;
  std::latch gate(1);
  auto slow = f.Make("slow");
  slow->gate = &gate;
  // slow's set-up blocks on the gate, which keeps the worker busy while queued is added and
  // CleanAll begins.
  auto first = std::async(std::launch::async, [&] { return f.registry->AddResource(slow); });
  while (slow->setups.load() == 0) std::this_thread::sleep_for(1ms);  // the worker is inside Setup

  auto queued = f.Make("queued");
  auto second = std::async(std::launch::async, [&] { return f.registry->AddResource(queued); });
  std::this_thread::sleep_for(20ms);  // usually in the queue by now; refused at once otherwise
  // CleanAll puts its job in front of queued's. When the gate opens, the worker finishes slow,
  // cleans it, and then meets queued with the registry locked and refuses it without a set-up.
  auto cleanup = std::async(std::launch::async, [&] { return f.registry->CleanAll(); });
  std::this_thread::sleep_for(20ms);
  gate.count_down();

  EXPECT_TRUE(first.get());
  EXPECT_TRUE(cleanup.get().empty());
  auto refused = second.get();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), kRegistryClosed);
  EXPECT_EQ(queued->setups.load(), 0);
  EXPECT_EQ(f.journal.cleaned, (std::vector<std::string>{"slow"}));

  auto late = f.Make("late");
  auto r = f.registry->AddResource(late);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), kRegistryClosed);
  EXPECT_EQ(late->setups.load(), 0);
  EXPECT_EQ(f.registry->Size(), 0u);
}

// The clean-up journal names each resource on disk before its set-up runs; its entry leaves
// with a clean-up that worked (or found it gone) and stays with one that failed.
TEST(Registry, JournalEntriesBeforeSetupAndAfterCleanup) {
  const std::string path = (std::filesystem::path(::testing::TempDir()) / "registry-journal.json").string();
  std::filesystem::remove(path);
  auto journal = std::make_shared<localapi::CleanupJournal>(path);
  auto reg = New({.tick = 1ms, .print = [](std::string_view) {}, .journal = journal});
  Journal order;
  auto kept = std::make_shared<FakeResource>("kept", &order, "", "denied");
  auto gone = std::make_shared<FakeResource>("gone", &order);
  std::vector<localapi::JournalEntry> seen;
  // Reads the journal file while gone's set-up runs, which shows that both entries are on disk
  // before that Setup returns.
  gone->onSetup = [&] { seen = *localapi::ReadCleanupJournal(path); };
  ASSERT_TRUE(reg->AddResource(kept));
  ASSERT_TRUE(reg->AddResource(gone));
  EXPECT_EQ(seen, (std::vector<localapi::JournalEntry>{{"fake", "kept"}, {"fake", "gone"}}));
  // kept's clean-up fails with "denied", so its entry stays while gone's entry is forgotten.
  EXPECT_FALSE(reg->CleanAllAndLogErrors());
  EXPECT_EQ(*localapi::ReadCleanupJournal(path), (std::vector<localapi::JournalEntry>{{"fake", "kept"}}));

  // A killed run's resource, adopted without a set-up, goes the same way.
  auto sweep = New({.tick = 1ms, .print = [](std::string_view) {}, .journal = journal});
  ASSERT_TRUE(sweep->Adopt(std::make_shared<FakeResource>("kept", &order)));
  ASSERT_TRUE(sweep->CleanAllAndLogErrors());
  EXPECT_FALSE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace fernqual::registry
