/*
 * Checks version extraction at two levels. The properties parser is tested on raw text, and the
 * full zip lookup on archives written to a temporary folder with exactly the chosen entries. The
 * zip cases settle which entry wins, that a broken properties entry is final, which recipe values
 * are accepted, and the messages for a missing entry or a missing archive.
 */
#include "util/nucleus_version.h"

#include <gtest/gtest.h>

#include "util/testing/zip_fixture.h"

namespace util {
namespace {

using testing::TempDir;
using testing::WriteZip;
using testing::ZipEntry;

// These are the same paths as kNucleusPropertiesEntry and kNucleusRecipeEntry, written out as
// literals.
constexpr const char* kProps = "conf/nucleus-build.properties";
constexpr const char* kRecipe = "conf/recipe.yaml";

TEST(NucleusVersionTest, PropertiesValue) {
  struct Case {
    const char* content;
    const char* version;  // nullptr: the error below
    const char* error;
  };
  // Spaces, tabs and a trailing carriage return around the value are trimmed. An empty value after
  // the key still succeeds, while a key at the very end of the content is an error.
  const Case cases[] = {
      {"name=fernleaf\nnucleus.version=2.4.0\n", "2.4.0", nullptr},
      {"nucleus.version=2.4.0", "2.4.0", nullptr},
      {"nucleus.version=  2.4.0 \r\n", "2.4.0", nullptr},
      {"nucleus.version=1.0.0\nnucleus.version=2.5.1\n", "2.5.1", nullptr},
      // The value ends with its line; the next property is not part of it.
      {"nucleus.version=2.4.0\nbuild.date=today\n", "2.4.0", nullptr},
      {"nucleus.version=\n", "", nullptr},
      {"nucleus.version= \t", "", nullptr},
      {"name=x\nnucleus.version=", nullptr, "No content exists after nucleus.version="},
      {"name=x\nversion=2.4.0\n", nullptr, "nucleus.version= not found in properties file"},
      {"", nullptr, "nucleus.version= not found in properties file"},
  };
  for (const auto& c : cases) {
    auto got = NucleusVersionFromProperties(c.content);
    if (c.version) {
      ASSERT_TRUE(got) << c.content << ": " << got.error().message();
      EXPECT_EQ(*got, c.version) << c.content;
    } else {
      ASSERT_FALSE(got) << c.content;
      EXPECT_EQ(got.error().message(), c.error) << c.content;
    }
  }
}

class ParseNucleusVersionTest : public ::testing::Test {
 protected:
  // Each call writes a new numbered archive (nucleus-1.zip, nucleus-2.zip and so on), so several
  // Parse calls in one test never overwrite each other. zip_ keeps the latest path so error
  // messages can be checked against it. A failed WriteZip comes back as the result, so the test
  // fails on its comparison.
  base::Result<std::string> Parse(const std::vector<ZipEntry>& entries) {
    std::string zip = dir_.File("nucleus-" + std::to_string(++n_) + ".zip");
    if (auto st = WriteZip(zip, entries); !st) return base::Err(st.error());
    zip_ = zip;
    return ParseNucleusVersion(fs_, zip);
  }

  TempDir dir_;
  // Log output from the file utilities goes to an in-memory sink rather than the console.
  FileSystemUtils fs_{std::make_shared<base::log::Logger>("test", std::make_shared<base::log::MemorySink>(),
                                                          base::log::Level::kInfo)};
  std::string zip_;
  int n_ = 0;
};

TEST_F(ParseNucleusVersionTest, PropertiesWinOverRecipe) {
  EXPECT_EQ(Parse({{kRecipe, "ComponentVersion: 9.9.9\n"}, {kProps, "nucleus.version=2.4.0\n"}}), "2.4.0");
}

TEST_F(ParseNucleusVersionTest, PropertiesErrorsDoNotFallBack) {
  // The properties entry is present but has nothing after its key, so the valid recipe is never
  // consulted.
  auto got = Parse({{kProps, "nucleus.version="}, {kRecipe, "ComponentVersion: 9.9.9\n"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "No content exists after nucleus.version=");
}

TEST_F(ParseNucleusVersionTest, RecipeFallback) {
  EXPECT_EQ(Parse({{kRecipe, "---\nRecipeFormatVersion: '2020-01-25'\nComponentVersion: 2.5.0\n"}}), "2.5.0");
  // A quoted 2.5 is text, even though the plain form is a float.
  EXPECT_EQ(Parse({{kRecipe, "ComponentVersion: \"2.5\"\n"}}), "2.5");

  // Each bad recipe is paired with a fragment of the expected message. An unclosed sequence and a
  // top-level sequence are both expected to be reported as a missing ComponentVersion.
  const std::pair<const char*, const char*> bad[] = {
      {"ComponentName: x\n", "not found"},
      {"ComponentVersion: [1, 2]\n", "is not a text value"},
      {"ComponentVersion: 2.5\n", "is not a text value"},
      {"ComponentVersion:\n", "is not a text value"},
      {"ComponentVersion: [unclosed\n", "not found"},
      {"- ComponentVersion\n", "not found"},
  };
  for (const auto& [recipe, why] : bad) {
    auto got = Parse({{kRecipe, recipe}});
    ASSERT_FALSE(got) << recipe;
    EXPECT_NE(got.error().message().find("ComponentVersion"), std::string::npos) << got.error().message();
    EXPECT_NE(got.error().message().find(why), std::string::npos) << got.error().message();
    EXPECT_NE(got.error().message().find(zip_), std::string::npos) << got.error().message();
  }
}

TEST_F(ParseNucleusVersionTest, NeitherEntry) {
  // Entry names match case-sensitively, so conf/Recipe.yaml is not the recipe. The error names the
  // recipe entry because it is the last one tried.
  auto got = Parse({{"lib/Fernleaf.jar", "jar"}, {"conf/Recipe.yaml", "ComponentVersion: 1.0.0\n"}});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "conf/recipe.yaml file does not exist in " + zip_ + " file");
}

TEST_F(ParseNucleusVersionTest, MissingZip) {
  // The folder and archive never existed; the expected message is the file utilities' own.
  std::string zip = dir_.File("nowhere/nucleus.zip");
  auto got = ParseNucleusVersion(fs_, zip);
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().message(), "file name could not parsed from the path provided " + zip);
}

}  // namespace
}  // namespace util
