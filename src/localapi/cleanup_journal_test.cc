/*
 * Tests the journal in a per-process temporary folder: SetUp names the folder after the process id
 * and points the path at the standard file name inside it, and TearDown removes the folder. The
 * cases check the on-disk sync and owner-only mode after Record, the file's removal with the last
 * Forget, a second journal loading what a first one left, that a journal without a path writes
 * nothing, and that damaged files are errors for both ReadCleanupJournal and Load.
 */
#include "localapi/cleanup_journal.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "base/file.h"

namespace localapi {
namespace {

class CleanupJournalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("journal-test-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    path_ = (dir_ / kCleanupJournalFile).string();
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::filesystem::path dir_;
  std::string path_;
};

TEST_F(CleanupJournalTest, EveryRecordIsOnDiskBeforeItReturnsAndTheLastForgetRemovesTheFile) {
  CleanupJournal j(path_);
  const JournalEntry thing{"iot-thing", "vetra-flv2-test-thing-a"};
  const JournalEntry user{"device-user", "vetra_flc_user"};
  ASSERT_TRUE(j.Record(thing));
  ASSERT_TRUE(j.Record(user));
  ASSERT_TRUE(j.Record(thing));  // kept once
  auto read = ReadCleanupJournal(path_);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(*read, (std::vector<JournalEntry>{thing, user}));
  struct stat st{};
  ASSERT_EQ(::stat(path_.c_str(), &st), 0);
  // Only the permission bits are compared; 0600 is the mode WriteLocked passes to the atomic
  // write.
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  ASSERT_TRUE(j.Forget(thing));
  EXPECT_EQ(*ReadCleanupJournal(path_), std::vector<JournalEntry>{user});
  // A name never recorded is a no-op success, and the file keeps the user entry.
  ASSERT_TRUE(j.Forget({"iot-thing", "never-recorded"}));
  ASSERT_TRUE(j.Forget(user));
  EXPECT_FALSE(base::file::Exists(path_));
  // Once the file is gone, reading it gives an empty list, not an error.
  EXPECT_TRUE(ReadCleanupJournal(path_)->empty());
}

TEST_F(CleanupJournalTest, ASweepLoadsWhatAKilledProcessLeft) {
  {
    // This journal goes out of scope without a Forget, leaving its file as a killed process would.
    CleanupJournal killed(path_);
    ASSERT_TRUE(killed.Record({"iot-policy", "FernleafV2IoTThingPolicy-a"}));
  }
  CleanupJournal sweep(path_);
  ASSERT_TRUE(sweep.Load());
  EXPECT_EQ(sweep.Entries(), (std::vector<JournalEntry>{{"iot-policy", "FernleafV2IoTThingPolicy-a"}}));
  ASSERT_TRUE(sweep.Forget({"iot-policy", "FernleafV2IoTThingPolicy-a"}));
  EXPECT_FALSE(base::file::Exists(path_));
}

TEST_F(CleanupJournalTest, WithoutAPathNothingIsWritten) {
  CleanupJournal j("");
  ASSERT_TRUE(j.Record({"coffer-bucket", "b"}));
  EXPECT_EQ(j.Entries().size(), 1u);
  // Record still succeeds and keeps the entry in memory, yet the folder stays empty.
  EXPECT_TRUE(std::filesystem::is_empty(dir_));
}

TEST_F(CleanupJournalTest, ADamagedJournalIsAnErrorNotAnEmptyOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"not JSON", "{\"entries\": ["},
      {"not an object", "[]"},
      {"entries not a list", "{\"entries\": {}}"},
      {"an entry without a name", "{\"entries\": [{\"kind\": \"iot-thing\"}]}"},
  };
  for (const auto& [what, text] : cases) {
    // Each case overwrites the same file, so no case depends on what an earlier one left.
    ASSERT_TRUE(base::file::WriteFile(path_, text));
    EXPECT_FALSE(ReadCleanupJournal(path_)) << what;
    CleanupJournal j(path_);
    // Load must fail as well, so a sweep never takes a damaged journal for an empty one.
    EXPECT_FALSE(j.Load()) << what;
  }
}

}  // namespace
}  // namespace localapi
