/*
 * Tests of the text helpers: template filling with repeated, missing and malformed placeholders,
 * the first capture in sample process-listing output, the version file two folders up in a
 * temporary tree, and URL reads against a local emulator that is started and then stopped.
 */
#include "fernqual/common/strings.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/file.h"
#include "nimbus-emulator/emulator.h"

namespace fernqual {
namespace {

TEST(FormatString, FillsEveryPlaceholder) {
  // rootPath appears twice, and both places get the same value.
  auto out = FormatString("{{.rootPath}}/bin/{{.flCliExecutable}} and {{.rootPath}}",
                          {{"rootPath", "/opt/rt"}, {"flCliExecutable", "fernleaf-cli"}});
  ASSERT_TRUE(out) << out.error().message();
  EXPECT_EQ(*out, "/opt/rt/bin/fernleaf-cli and /opt/rt");
}

TEST(FormatString, MissingValueAndBadTemplateFail) {
  // installJarPath has no value, so the filled text keeps the marker and the call fails.
  auto missing = FormatString("java -Droot={{.nucleusRootDir}} -jar {{.installJarPath}}", {{"nucleusRootDir", "/r"}});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "string template provided and the template data do not match");
  // This one is unclosed and the next has spaces around the name, so both fail in the template
  // check before any filling.
  EXPECT_FALSE(FormatString("{{.rootPath", {{"rootPath", "x"}}));
  EXPECT_FALSE(FormatString("{{ rootPath }}", {{"rootPath", "x"}}));
  auto plain = FormatString("no placeholders", {});
  ASSERT_TRUE(plain);
  EXPECT_EQ(*plain, "no placeholders");
}

TEST(GetFirstRegexMatch, FirstMatchingLineTrimmed) {
  std::string ps = "  \nroot     4242     1  0 10:00 ?  00:00:01 java bin/loader\n"
                   "4243 root sh -c grep -i bin/loader\n"
                   "  4244   root   /opt/bin/loader  \n";
  // The first line trims to text beginning with "root", so the pattern fails there; the second
  // begins with "4243 ", whose digits are the capture.
  EXPECT_EQ(GetFirstRegexMatch(ps, R"(^(\d*)\s)"), "4243");
  EXPECT_EQ(GetFirstRegexMatch("no digits here", R"(^(\d+)\s)"), "");
  EXPECT_EQ(GetFirstRegexMatch("", R"(^(\d+)\s)"), "");
  // The line trims to "version= 2.1", and the capture " 2.1" is trimmed again to "2.1".
  EXPECT_EQ(GetFirstRegexMatch("x\n  version= 2.1  \n", R"(version=(.*))"), "2.1");
}

TEST(DeriveVetraVersion, ReadsTwoLevelsUp) {
  namespace fs = std::filesystem;
  fs::path root = fs::path(::testing::TempDir()) / "derive-version";
  // Clears what an earlier run left behind, so the first read really finds no version file.
  fs::remove_all(root);
  fs::create_directories(root / "tests" / "FLV2Q_2.0.1");
  auto missing = DeriveVetraVersion((root / "tests" / "FLV2Q_2.0.1").string());
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "unable to read file: " + (root / "version").string());
  // The padding and newline check that the value comes back trimmed.
  ASSERT_TRUE(base::file::WriteFile((root / "version").string(), "  4.1.0\n"));
  auto v = DeriveVetraVersion((root / "tests" / "FLV2Q_2.0.1").string());
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(*v, "4.1.0");
  fs::remove_all(root);
}

}  // namespace
}  // namespace fernqual

namespace fernqual {
namespace {

TEST(GetContentFromURL, BodyOnSuccessErrorOtherwise) {
  emulator::Emulator emu{emulator::EmulatorOptions{}};
  ASSERT_TRUE(emu.Start());
  auto health = GetContentFromURL(emu.BaseUrl() + "/_emu/health");
  ASSERT_TRUE(health) << health.error().message();
  EXPECT_NE(health->find("\"ok\""), std::string::npos) << *health;
  auto missing = GetContentFromURL(emu.BaseUrl() + "/no/such/page");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().message().find("404"), std::string::npos) << missing.error().message();
  emu.Stop();
  // Once the emulator is stopped, the same request fails.
  EXPECT_FALSE(GetContentFromURL(emu.BaseUrl() + "/_emu/health"));
  // Plain http leaves the machine only for loopback hosts.
  EXPECT_FALSE(GetContentFromURL("http://example.com/file"));
}

}  // namespace
}  // namespace fernqual
