/*
 * Tests for the store's per-folder instances and the Database handle over them. The fixture gives
 * each test a fresh temporary parent folder whose "db" subfolder is the store, so any copy the
 * store moves aside lands next to it where Siblings can see it. The tests cover one shared
 * instance per folder however its path is spelled, reads and writes in named buckets,
 * all-or-nothing transactions and prefix scans, closing an instance, and how a damaged store is
 * marked and then set aside on the next open. The last test covers how relative and messy folder
 * paths are resolved.
 */
#include "vetra/store/db_manager.h"

#include <unistd.h>

#include <filesystem>
#include <random>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <re2/re2.h>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "vetra/store/db_read_write.h"
#include "vetra/store/exec_test_suite_version_db.h"

namespace store {
namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;

// The whole message an open returns when it finds the store damaged; the tests compare it exactly,
// so it must match the store's text word for word.
constexpr char kCorrupted[] =
    "detected that internal database is corrupted - Please restart VETRA to start with a fresh database";

class StoreDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/store_test_XXXXXX";
    parent_ = mkdtemp(tmpl);
    // Keeping the store one level down lets parent_ also hold the moved-aside copy, and removing
    // parent_ in TearDown clears both.
    dir_ = parent_ + "/db";
  }
  void TearDown() override {
    // Instances stay registered after a test ends, so those under parent_ are closed before the
    // folder goes; Kill(false) closes without deleting, and remove_all deletes afterwards.
    for (auto& inst : GetInstances()) {
      if (base::HasPrefix(inst->StorageDir(), parent_)) (void)inst->Kill(false);
    }
    fs::remove_all(parent_);
  }
  // Names in the parent folder other than the store's own.
  std::vector<std::string> Siblings() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(parent_)) {
      // The store folder itself is left out, so after a set-aside the only entry left is the moved
      // copy.
      if (e.path().filename() != "db") out.push_back(e.path().filename().string());
    }
    return out;
  }
  std::string parent_, dir_;
};

TEST_F(StoreDirTest, NewDatabaseCallsShareOneInstance) {
  auto a = NewDatabase(dir_);
  // The trailing "/./" must resolve to the same folder and so to the same registered instance.
  auto b = NewDatabase(dir_ + "/./");  // the same folder, spelled differently
  ASSERT_TRUE(a.has_value()) << a.error().message();
  ASSERT_TRUE(b.has_value());
  EXPECT_EQ(a->Handle().get(), b->Handle().get());
  EXPECT_EQ(a->Handle()->StorageDir(), dir_);
  auto all = GetInstances();
  EXPECT_NE(std::find(all.begin(), all.end(), a->Handle()), all.end());

  // A write through one handle is read back through the other, which holds because both share one
  // instance.
  ASSERT_TRUE(a->WriteKeyValueBucket("bucket", "key", "value"));
  EXPECT_EQ(b->ReadFromKeyValueBucket("bucket", "key").value(), "value");
  ASSERT_TRUE(b->WriteKeyValueBucket("bucket", "key", "replaced"));
  EXPECT_EQ(a->ReadFromKeyValueBucket("bucket", "key").value(), "replaced");
}

TEST_F(StoreDirTest, MissingBucketOrKeyIsNotFound) {
  auto db = NewDatabase(dir_);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->WriteKeyValueBucket("present", "k", "v"));
  // A missing bucket and a missing key in an existing bucket must both give the not-found error.
  for (auto [bucket, key] : {std::pair{"absent", "k"}, std::pair{"present", "other"}}) {
    auto v = db->ReadFromKeyValueBucket(bucket, key);
    ASSERT_FALSE(v.has_value());
    EXPECT_TRUE(IsNotFound(v.error())) << v.error().message();
  }
  // An empty bucket name must fail with an error other than not-found, so callers cannot take it
  // for an absent key.
  auto bad = db->ReadFromKeyValueBucket("", "k");
  ASSERT_FALSE(bad.has_value());
  EXPECT_FALSE(IsNotFound(bad.error()));
}

TEST_F(StoreDirTest, FailedWriteAbortsTheWholeTransaction) {
  auto inst = GetOrCreateInstance(dir_);
  ASSERT_TRUE(inst);
  // Update runs the callback in one read-write transaction, and a returned error aborts the whole
  // of it.
  auto st = (*inst)->Update([](Txn& t) -> base::Status {
    if (auto s = t.Put("b", "first", "1"); !s) return s;
    // A 600-byte key is longer than the store accepts, so this put fails after "first" was already
    // put in the same transaction.
    return t.Put("b", std::string(600, 'k'), "too long a key");
  });
  ASSERT_FALSE(st.has_value());
  EXPECT_THAT(st.error().message(), HasSubstr("MDB_BAD_VALSIZE"));
  auto v = Database(*inst).ReadFromKeyValueBucket("b", "first");
  ASSERT_FALSE(v.has_value());
  EXPECT_TRUE(IsNotFound(v.error()));
}

TEST_F(StoreDirTest, ScanByPrefixInKeyOrder) {
  auto inst = GetOrCreateInstance(dir_);
  ASSERT_TRUE(inst);
  ASSERT_TRUE((*inst)->Update([](Txn& t) -> base::Status {
    // The keys go in out of order; "runner" and "ru" do not start with "run_", so the scan must
    // return just the two run_ keys, sorted.
    for (const char* k : {"run_b", "run_a", "runner", "stop_c", "ru"}) {
      if (auto s = t.Put("s", k, std::string("v") + k); !s) return s;
    }
    return base::Ok();
  }));
  using KV = std::vector<std::pair<std::string, std::string>>;
  ASSERT_TRUE((*inst)->View([](Txn& t) -> base::Status {
    EXPECT_EQ(t.Scan("s", "run_").value(), (KV{{"run_a", "vrun_a"}, {"run_b", "vrun_b"}}));
    EXPECT_EQ(t.Scan("s", "zzz").value(), KV{});
    EXPECT_EQ(t.Scan("no_bucket", "run_").value(), KV{});
    // An empty prefix matches every key, giving all 5.
    EXPECT_EQ(t.Scan("s", "").value().size(), 5u);
    // Writes are refused in a read-only transaction.
    EXPECT_FALSE(t.Put("s", "x", "y").has_value());
    return base::Ok();
  }));
}

TEST_F(StoreDirTest, KillClosesAndForgetsTheInstance) {
  auto db = NewDatabase(dir_);
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->WriteKeyValueBucket("b", "k", "kept"));
  ASSERT_TRUE(db->Handle()->Kill(false));
  auto all = GetInstances();
  EXPECT_EQ(std::find(all.begin(), all.end(), db->Handle()), all.end());
  // The old handle still exists after Kill but must report the store as closed instead of reaching
  // a closed instance.
  EXPECT_EQ(db->ReadFromKeyValueBucket("b", "k").error().message(), "database is closed");

  // Opening again creates a new instance, and the value written before Kill is still on disk.
  auto again = NewDatabase(dir_);
  ASSERT_TRUE(again);
  EXPECT_NE(again->Handle().get(), db->Handle().get());
  EXPECT_EQ(again->ReadFromKeyValueBucket("b", "k").value(), "kept");

  // Kill(true) also removes the folder.
  ASSERT_TRUE(again->Handle()->Kill(true));
  EXPECT_FALSE(fs::exists(dir_));
}

TEST_F(StoreDirTest, CorruptedMarkerMovesFolderAsideAndFreshStoreOpens) {
  {
    auto db = NewDatabase(dir_);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->WriteKeyValueBucket("b", "k", "old"));
    ASSERT_TRUE(db->Handle()->Kill(false));
  }
  // An empty marker file in a closed store stands for a damaged store that was found on an earlier
  // run.
  ASSERT_TRUE(base::file::WriteFile(dir_ + "/" + kCorruptedMarker, ""));

  auto db = NewDatabase(dir_);
  ASSERT_TRUE(db.has_value()) << db.error().message();
  // The read gives not-found because the store opened fresh, and the marker is gone along with the
  // old folder.
  EXPECT_TRUE(IsNotFound(db->ReadFromKeyValueBucket("b", "k").error()));
  EXPECT_FALSE(fs::exists(dir_ + "/" + kCorruptedMarker));

  auto siblings = Siblings();
  ASSERT_EQ(siblings.size(), 1u);
  // The moved-aside folder must be named db_CORRUPTED_ followed by exactly the digit layout of
  // this pattern.
  EXPECT_TRUE(RE2::FullMatch(siblings[0], R"(db_CORRUPTED_\d{4}-\d\d-\d\d_\d\d\.\d\d\.\d\d\.\d{3})")) << siblings[0];
  EXPECT_TRUE(fs::exists(parent_ + "/" + siblings[0] + "/data.mdb"));
}

TEST_F(StoreDirTest, GarbageStoreIsMarkedThenSetAsideOnNextOpen) {
  ASSERT_TRUE(base::file::MkdirAll(dir_));
  std::string garbage(64 * 1024, '\0');
  std::mt19937 rng(7);
  // A fixed seed makes the 64 KiB of junk the same on every run, so failures can be reproduced.
  for (auto& c : garbage) c = static_cast<char>(rng());
  ASSERT_TRUE(base::file::WriteFile(dir_ + "/data.mdb", garbage));

  auto first = NewDatabase(dir_);
  // The first open of a damaged file fails with kCorrupted and only leaves the marker; nothing is
  // moved yet and no instance is registered for the folder.
  ASSERT_FALSE(first.has_value());
  EXPECT_EQ(first.error().message(), kCorrupted);
  EXPECT_TRUE(fs::exists(dir_ + "/" + kCorruptedMarker));
  EXPECT_TRUE(GetInstances().empty() || std::none_of(GetInstances().begin(), GetInstances().end(),
                                                     [&](auto& i) { return i->StorageDir() == dir_; }));

  // The next run starts over with an empty store; the damaged files are kept beside it.
  auto versions = NewExecTestSuiteVersionDb(dir_);
  // A different factory that opens the folder must also honour the marker: it sets the folder
  // aside and starts empty.
  ASSERT_TRUE(versions.has_value()) << versions.error().message();
  EXPECT_TRUE(IsNotFound((*versions)->StatPreviousTestSuiteVersion().error()));
  auto siblings = Siblings();
  ASSERT_EQ(siblings.size(), 1u);
  // The junk is kept byte for byte in the moved copy.
  EXPECT_EQ(base::file::ReadFile(parent_ + "/" + siblings[0] + "/data.mdb").value(), garbage);
}

TEST_F(StoreDirTest, DamagedPagesBehindAValidHeaderAreCaughtAtOpen) {
  {
    auto inst = GetOrCreateInstance(dir_);
    ASSERT_TRUE(inst);
    ASSERT_TRUE((*inst)->Update([](Txn& t) -> base::Status {
      // 200 keys make the file grow past three pages, which the size check below relies on.
      for (int i = 0; i < 200; ++i) {
        if (auto s = t.Put("execs", "key" + std::to_string(i), "value"); !s) return s;
      }
      return base::Ok();
    }));
    ASSERT_TRUE((*inst)->Kill(false));
  }
  // Keep the two meta pages, scramble the tree pages after them.
  std::string data = base::file::ReadFile(dir_ + "/data.mdb").value();
  // The store's page size is taken to be the system page size, so the first 2 * page bytes are the
  // pages being kept.
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  ASSERT_GT(data.size(), 3 * page);
  std::mt19937 rng(1);
  for (size_t i = 2 * page; i < data.size(); ++i) data[i] = static_cast<char>(rng());
  ASSERT_TRUE(base::file::WriteFile(dir_ + "/data.mdb", data));

  // The header still checks out, so the damage must be found by examining the pages behind it
  // while the store opens.
  auto db = NewDatabase(dir_);
  ASSERT_FALSE(db.has_value());
  EXPECT_EQ(db.error().message(), kCorrupted);
  EXPECT_TRUE(fs::exists(dir_ + "/" + kCorruptedMarker));
}

TEST_F(StoreDirTest, OtherOpenFailuresAreReturnedAsTheyAre) {
  // A regular file where the folder should be makes the open fail for a reason unrelated to
  // damage; that error must come back unchanged, with no marker written.
  ASSERT_TRUE(base::file::WriteFile(dir_, "a file where the folder should be"));
  auto db = NewDatabase(dir_);
  ASSERT_FALSE(db.has_value());
  EXPECT_NE(db.error().message(), kCorrupted);
  EXPECT_FALSE(fs::exists(dir_ + "/" + kCorruptedMarker));
}

TEST_F(StoreDirTest, SuiteVersionNotFoundThenStored) {
  auto v = NewExecTestSuiteVersionDb(dir_);
  ASSERT_TRUE(v);
  auto none = (*v)->StatPreviousTestSuiteVersion();
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(IsNotFound(none.error()));
  // Each write replaces the single stored name, so the read after it gives the latest one.
  ASSERT_TRUE((*v)->WriteTestSuiteVersion("FLQ_2.1.0"));
  EXPECT_EQ((*v)->StatPreviousTestSuiteVersion().value(), "FLQ_2.1.0");
  ASSERT_TRUE((*v)->WriteTestSuiteVersion("FLQ_2.2.0"));
  EXPECT_EQ((*v)->StatPreviousTestSuiteVersion().value(), "FLQ_2.2.0");
}

TEST(StoreDirResolveTest, RelativeFoldersHangOffTheExecutablesFolder) {
  auto exe = base::path::ExecutableDir();
  ASSERT_TRUE(exe);
  // A relative path is joined to the executable's folder, and an absolute one is cleaned of
  // doubled slashes, "." and the trailing slash.
  EXPECT_EQ(ResolveStorageDir("../internal/db"), base::path::Join(*exe, "../internal/db"));
  EXPECT_EQ(ResolveStorageDir("/var//x/./db/"), "/var/x/db");

  // The process id in the name keeps parallel runs of the test binary from sharing this folder.
  const std::string rel = "store_test_rel_" + std::to_string(getpid());
  auto db = NewDatabase(rel);
  ASSERT_TRUE(db);
  EXPECT_EQ(db->Handle()->StorageDir(), base::path::Join(*exe, rel));
  EXPECT_TRUE(fs::exists(base::path::Join(*exe, rel, "data.mdb")));
  // This folder lies beside the executable, not under /tmp, so Kill(true) is what removes it.
  ASSERT_TRUE(db->Handle()->Kill(true));
}

}  // namespace
}  // namespace store
