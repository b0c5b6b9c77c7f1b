/*
 * Tests ExtractTarGz on archives built entry by entry with the tar fixture. The destination sits
 * two levels below a temporary folder, so an entry escaping one or two levels up can be seen. The
 * cases cover masked modes, a hard link becoming a copy, a skipped symbolic link, rejected
 * archives that write nothing, and a corrupt archive.
 */
#include "vetra/updater/suite_archive.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "base/file.h"
#include "base/path.h"
#include "util/testing/zip_fixture.h"
#include "vetra/updater/tar_fixture.h"

namespace updater {
namespace {

using testing::TarEntry;

// lstat, so a symbolic link reports its own bits. -1 marks a missing path.
int Mode(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0 ? static_cast<int>(st.st_mode & 07777) : -1;
}

// <tmp>/outside/tests is the destination; everything above it must stay as it was.
class ExtractTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With dest_ at <tmp>/outside/tests, an escape of one level lands in <tmp>/outside and one of
    // two levels in <tmp>.
    dest_ = base::path::Join(dir_.path(), "outside/tests");
    ASSERT_TRUE(base::file::MkdirAll(dest_));
  }
  base::Status Extract(const std::vector<TarEntry>& entries) {
    // Every call rewrites the same archive path, so each case gets an archive holding only its own
    // entries.
    std::string archive = dir_.File("suite.tar.gz");
    if (auto s = testing::WriteTarGz(archive, entries); !s) return s;
    return ExtractTarGz(archive, dest_);
  }
  std::vector<std::string> Names(const std::string& d) {
    std::vector<std::string> out;
    if (auto entries = base::file::ListDir(d))
      for (const auto& e : *entries) out.push_back(e.name);
    return out;
  }

  util::testing::TempDir dir_;
  std::string dest_;
};

TEST_F(ExtractTest, WritesFilesWithMaskedModes) {
  // The archive mixes bits that must be masked, a hard link, a symbolic link and a "./" root entry
  // that must be skipped.
  ASSERT_TRUE(Extract({
      testing::Dir("S_1.1.0/", 0777),
      testing::File("S_1.1.0/suite/suite.json", "{}", 0666),
      testing::File("S_1.1.0/suite/bin/run.sh", "#!/bin/sh\n", 06777),
      testing::Hardlink("S_1.1.0/suite/copy.sh", "S_1.1.0/suite/bin/run.sh"),
      testing::Symlink("S_1.1.0/suite/inner-link", "bin/run.sh"),
      testing::Dir("./"),
  }));
  const std::string suite = base::path::Join(dest_, "S_1.1.0/suite");
  EXPECT_EQ(base::file::ReadFile(suite + "/suite.json").value_or("?"), "{}");
  // 0666 & 0755 gives 0644.
  EXPECT_EQ(Mode(suite + "/suite.json"), 0644);
  // 06777 & 0755 gives 0755.
  EXPECT_EQ(Mode(suite + "/bin/run.sh"), 0755);  // no set-id, sticky, group or world write
  // The folder entry asked for 0777, but folders always get 0755.
  EXPECT_EQ(Mode(base::path::Join(dest_, "S_1.1.0")), 0755);
  // The hard link becomes a separate file with the same content.
  EXPECT_EQ(base::file::ReadFile(suite + "/copy.sh").value_or("?"), "#!/bin/sh\n");
  EXPECT_FALSE(base::file::Exists(suite + "/inner-link"));  // links are not part of a suite
}

TEST_F(ExtractTest, RejectsEntriesLeavingTheFolderAndWritesNothing) {
  const std::string outside = "outside the destination folder";
  const struct {
    const char* name;
    TarEntry bad;
    std::string want;
  } cases[] = {
      {"parent", testing::File("../x", "evil"), outside},
      {"deep parent", testing::File("S_1.1.0/suite/../../../x", "evil"), outside},
      {"absolute", testing::File(base::path::Join(dir_.path(), "outside/x"), "evil"), "is an absolute path"},
      {"symlink up", testing::Symlink("S_1.1.0/up", "../../x"), "links " + outside},
      {"symlink absolute", testing::Symlink("S_1.1.0/abs", "/etc"), "links " + outside},
      {"hard link up", testing::Hardlink("S_1.1.0/hard", "../x"), "links " + outside},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The file before the bad entry proves the check runs before any write. The file after it
    // proves one rejection stops the whole archive.
    auto s = Extract({testing::File("S_1.1.0/suite/suite.json", "{}"), c.bad,
                      testing::File("S_1.1.0/suite/after.json", "{}")});
    ASSERT_FALSE(s);
    EXPECT_NE(s.error().message().find(c.want), std::string::npos) << s.error().message();
    // Nothing from any case, not even the entry before the bad one, reached the destination.
    EXPECT_TRUE(Names(dest_).empty());
    // The only entry in <tmp>/outside is still tests, so no escape of one level happened.
    EXPECT_EQ(Names(base::path::Join(dir_.path(), "outside")), std::vector<std::string>{"tests"});
    EXPECT_FALSE(base::file::Exists(base::path::Join(dir_.path(), "x")));
  }
}

TEST_F(ExtractTest, CorruptArchiveFails) {
  std::string archive = dir_.File("broken.tar.gz");
  // The content is not a gzip stream, so opening or the first header read fails.
  ASSERT_TRUE(base::file::WriteFile(archive, "not a gzip stream at all"));
  EXPECT_FALSE(ExtractTarGz(archive, dest_));
  EXPECT_TRUE(Names(dest_).empty());
}

}  // namespace
}  // namespace updater
