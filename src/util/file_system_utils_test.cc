/*
 * Tests FileSystemUtils against real files in a temporary directory: existence checks through
 * links, logging of unresolvable paths, whole-file reads, name splitting, exact zip entry
 * matching, damaged archives and YAML mappings. The fixture hands the utilities a logger that
 * writes to a memory sink, so tests can check what was logged, and Resolved computes the resolved
 * paths that the expected messages contain.
 */
#include "util/file_system_utils.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "util/testing/zip_fixture.h"

namespace util {
namespace {

using testing::TempDir;
using testing::WriteZip;

// Text that deflate cannot shrink to nothing, so a zip holding it has a large data region.
std::string NoisyText(size_t lines) {
  std::string out;
  // A fixed seed and a linear congruential step make the text the same on every run; the higher
  // bits pick each letter.
  uint32_t x = 12345;
  for (size_t i = 0; i < lines; ++i) {
    for (int j = 0; j < 40; ++j) {
      x = x * 1103515245 + 12345;
      out.push_back(static_cast<char>('a' + (x >> 16) % 26));
    }
    out.push_back('\n');
  }
  return out;
}

class FileSystemUtilsTest : public ::testing::Test {
 protected:
  // The sink is built before fs_ because members initialise in declaration order and sink_ is
  // declared first.
  FileSystemUtilsTest()
      : sink_(std::make_shared<base::log::MemorySink>()),
        fs_(std::make_shared<base::log::Logger>("test", sink_, base::log::Level::kInfo)) {}

  std::string Resolved(const std::string& p) { return *base::path::EvalSymlinks(p); }

  TempDir dir_;
  std::shared_ptr<base::log::MemorySink> sink_;
  FileSystemUtils fs_;
};

TEST_F(FileSystemUtilsTest, ExistenceChecks) {
  std::string file = dir_.File("a.jar");
  std::string sub = dir_.File("sub");
  ASSERT_TRUE(base::file::WriteFile(file, "jar"));
  ASSERT_TRUE(base::file::MkdirAll(sub));
  ASSERT_EQ(symlink(file.c_str(), dir_.File("link.jar").c_str()), 0);
  ASSERT_EQ(symlink(sub.c_str(), dir_.File("linkdir").c_str()), 0);

  EXPECT_TRUE(fs_.FilePresent(file));
  EXPECT_TRUE(fs_.FilePresent(dir_.File("link.jar")));
  EXPECT_TRUE(fs_.DirPresent(sub));
  EXPECT_TRUE(fs_.DirPresent(dir_.File("linkdir")));

  auto st = fs_.FilePresent(dir_.File("linkdir"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "path is not a file " + Resolved(sub)) << "the resolved path is printed";
  st = fs_.DirPresent(dir_.File("link.jar"));
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().message(), "path is not a directory " + Resolved(file));
  // Type mismatches are returned without logging; only resolution failures reach the sink.
  EXPECT_EQ(sink_->Text(), "");
}

TEST_F(FileSystemUtilsTest, UnresolvablePathIsReturnedAndLogged) {
  // A dangling link fails link resolution just as a missing file does, so both must be returned
  // and logged with the path.
  ASSERT_EQ(symlink(dir_.File("gone").c_str(), dir_.File("dangling").c_str()), 0);
  for (const std::string& p : {dir_.File("missing.zip"), dir_.File("dangling")}) {
    auto st = fs_.FilePresent(p);
    ASSERT_FALSE(st) << p;
    EXPECT_NE(st.error().message().find("such file or directory"), std::string::npos) << st.error().message();
    EXPECT_NE(sink_->Text().find("level=error"), std::string::npos);
    EXPECT_NE(sink_->Text().find(p), std::string::npos) << sink_->Text();
  }
  EXPECT_FALSE(fs_.DirPresent(dir_.File("missing")));
}

TEST_F(FileSystemUtilsTest, ConvertJarToBytesReadsWholeFile) {
  // The length is given because the content holds a NUL byte, which would otherwise end the string
  // early.
  std::string content("PK\0\x03binary\xff", 11);
  ASSERT_TRUE(base::file::WriteFile(dir_.File("q.jar"), content));
  EXPECT_EQ(fs_.ConvertJarToBytes(dir_.File("q.jar")), content);
  // A directory fails the existence check, and its message comes back unchanged.
  auto got = fs_.ConvertJarToBytes(dir_.path());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "path is not a file " + Resolved(dir_.path()));
  EXPECT_FALSE(fs_.ConvertJarToBytes(dir_.File("none.jar")));
}

TEST_F(FileSystemUtilsTest, GetFileNameFromPath) {
  const std::tuple<const char*, const char*, const char*> cases[] = {
      {"/a/b/fernleaf.zip", "/", "fernleaf.zip"},
      {"C:\\dl\\fernleaf.zip", "\\", "fernleaf.zip"},
      {"fernleaf.zip", "/", "fernleaf.zip"},
      {"/a/b/", "/", ""},
      {"", "/", ""},
      {"a::b::c", "::", "c"},
      {"ab\xc3\xa9", "", "\xc3\xa9"},
      {"", "", ""},
  };
  // The cases cover a trailing separator, an empty path, a multi-character separator and the empty
  // separator, which returns the last UTF-8 character.
  for (const auto& [path, sep, want] : cases) {
    EXPECT_EQ(fs_.GetFileNameFromPath(path, sep), want) << path << " " << sep;
  }
}

TEST_F(FileSystemUtilsTest, ReadFileFromZipMatchesNamesExactly) {
  std::string zip = dir_.File("nucleus.zip");
  std::string big = NoisyText(3000);
  ASSERT_TRUE(WriteZip(zip, {{"conf/recipe.yaml", "first"},
                             {"CONF/Recipe.yaml", "upper"},
                             {"conf/recipe.yamX", "second"},
                             {"lib/big.bin", big}}));
  // Zip writers refuse duplicate names, so make one by renaming the third entry in place.
  std::string bytes = *base::file::ReadFile(zip);
  // The new name has the same length as the old one, so rewriting it in both the local header and
  // the central directory leaves every offset valid.
  ASSERT_TRUE(base::file::WriteFile(zip, base::ReplaceAll(bytes, "conf/recipe.yamX", "conf/recipe.yaml")));
  EXPECT_EQ(fs_.ReadFileFromZip(zip, "conf/recipe.yaml"), "first") << "the first match wins";
  EXPECT_EQ(fs_.ReadFileFromZip(zip, "CONF/Recipe.yaml"), "upper");
  // 3000 lines of 41 bytes make 123000 bytes, so ReadEntry needs more than one 64 KiB chunk.
  EXPECT_EQ(fs_.ReadFileFromZip(zip, "lib/big.bin"), big);
  // Case, a backslash, a leading ./ or /, a bare base name, a directory prefix and the empty name
  // all miss because matching is byte for byte.
  for (const char* other : {"conf/Recipe.yaml", "conf\\recipe.yaml", "./conf/recipe.yaml", "/conf/recipe.yaml",
                            "recipe.yaml", "conf/", ""}) {
    auto got = fs_.ReadFileFromZip(zip, other);
    ASSERT_FALSE(got) << other;
    EXPECT_EQ(got.error().message(), std::string(other) + " file does not exist in " + zip + " file");
  }
}

TEST_F(FileSystemUtilsTest, ReadFileFromZipThroughSymlink) {
  std::string zip = dir_.File("real.zip");
  ASSERT_TRUE(WriteZip(zip, {{"conf/recipe.yaml", "x"}}));
  ASSERT_EQ(symlink(zip.c_str(), dir_.File("link.zip").c_str()), 0);
  EXPECT_EQ(fs_.ReadFileFromZip(dir_.File("link.zip"), "conf/recipe.yaml"), "x");
}

TEST_F(FileSystemUtilsTest, ReadFileFromZipPathProblems) {
  // Whatever the existence check found, the caller hears one message naming the path given.
  for (const std::string& p : {dir_.File("missing.zip"), dir_.path()}) {
    auto got = fs_.ReadFileFromZip(p, "conf/recipe.yaml");
    ASSERT_FALSE(got) << p;
    EXPECT_EQ(got.error().message(), "file name could not parsed from the path provided " + p);
  }
}

TEST_F(FileSystemUtilsTest, DamagedZipsFailWithAMessage) {
  std::string good = dir_.File("good.zip");
  ASSERT_TRUE(WriteZip(good, {{"conf/nucleus-build.properties", NoisyText(2000) + "nucleus.version=2.4.0\n"}}));
  std::string bytes = *base::file::ReadFile(good);
  // 2000 noisy lines make the archive larger than 4000 bytes, so the cuts and the 64-byte run
  // flipped at one third all fall well inside it.
  ASSERT_GT(bytes.size(), 4000u);

  std::string flipped = bytes;
  for (size_t i = bytes.size() / 3; i < bytes.size() / 3 + 64; ++i) flipped[i] = static_cast<char>(flipped[i] ^ 0x5a);
  std::string cut_middle = bytes.substr(0, bytes.size() / 2) + bytes.substr(bytes.size() / 2 + 100);

  // Each case must fail with the zip path in its message and must never be reported as a missing
  // entry.
  const std::pair<const char*, std::string> damaged[] = {
      {"empty.zip", ""},
      {"text.zip", "this is not a zip archive at all\n"},
      {"head.zip", bytes.substr(0, bytes.size() / 2)},
      {"no-tail.zip", bytes.substr(0, bytes.size() - 10)},
      {"cut.zip", cut_middle},
      {"flipped.zip", flipped},
  };
  for (const auto& [name, content] : damaged) {
    std::string zip = dir_.File(name);
    ASSERT_TRUE(base::file::WriteFile(zip, content));
    auto got = fs_.ReadFileFromZip(zip, "conf/nucleus-build.properties");
    ASSERT_FALSE(got) << name;
    EXPECT_NE(got.error().message().find(zip), std::string::npos) << got.error().message();
    EXPECT_EQ(got.error().message().find("does not exist"), std::string::npos) << got.error().message();
  }
}

TEST_F(FileSystemUtilsTest, ReadFromYamlFile) {
  // Values keep their nodes, so nested maps and sequences stay reachable.
  YamlMapping m = fs_.ReadFromYamlFile("ComponentVersion: 2.4.0\nNested:\n  a: 1\nList: [1, 2]\n");
  ASSERT_EQ(m.size(), 3u);
  EXPECT_EQ(m["ComponentVersion"].Scalar(), "2.4.0");
  EXPECT_EQ(m["Nested"]["a"].Scalar(), "1");
  EXPECT_TRUE(m["List"].IsSequence());

  // Deeply nested input must also give an empty mapping.
  std::string deep(100000, '[');
  for (const std::string& bad : {std::string("key: [unclosed\n"), std::string("- a\n- b\n"), std::string("just text"),
                                 std::string(""), std::string("{[a]: b}"), deep}) {
    EXPECT_TRUE(fs_.ReadFromYamlFile(bad).empty()) << bad.substr(0, 40);
  }
}

}  // namespace
}  // namespace util
