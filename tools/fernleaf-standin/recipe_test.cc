/*
 * Checks ParseRecipe on the qualification suite's YAML recipe, on a JSON recipe whose first
 * manifest is for another system, and on a table of malformed recipes. Each test parses with the
 * default os, so the linux manifest is the one expected.
 */
#include "recipe.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

// The test component's recipe as the qualification suite writes it.
constexpr const char* kRecipe = R"(
---
RecipeFormatVersion: 2020-01-25
ComponentName: com.example.VETRAHelloWorld-abc
ComponentVersion: '1.0.0'
ComponentDescription: VETRA Test Nimbus IoT Fernleaf component.
ComponentPublisher: Cumulo
ComponentConfiguration:
  DefaultConfiguration:
    Message: VETRA
Manifests:
  - Platform:
      os: linux
    Lifecycle:
      Run: |
        while true; do
        sh {artifacts:path}/test.sh '{configuration:/Message}'; sleep 1
        done
)";

// The Run value is a YAML literal block ("|"), which keeps its line breaks and its final newline;
// that is why the expected script ends in a newline. The quoted '1.0.0' stays text, and the
// Message mapping comes back as compact JSON.
TEST(RecipeTest, ReadsTheTestComponent) {
  auto r = ParseRecipe(kRecipe);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->name, "com.example.VETRAHelloWorld-abc");
  EXPECT_EQ(r->version, "1.0.0");
  EXPECT_EQ(r->publisher, "Cumulo");
  EXPECT_EQ(r->default_configuration, R"({"Message":"VETRA"})");
  EXPECT_EQ(r->run_script, "while true; do\nsh {artifacts:path}/test.sh '{configuration:/Message}'; sleep 1\ndone\n");
  EXPECT_TRUE(r->install_script.empty());
  EXPECT_FALSE(r->requires_privilege);
}

// The windows manifest comes first, so this passes only if the parser skips it. Install is given
// in its object form with Script and RequiresPrivilege. The artifact names no algorithm yet still
// reports SHA-256, because a digest is present.
TEST(RecipeTest, PicksTheManifestForThisSystemAndReadsArtifacts) {
  constexpr const char* text = R"({
    "ComponentName": "c", "ComponentVersion": "2.0.0",
    "ComponentConfiguration": {"DefaultConfiguration": {"n": 3, "on": true}},
    "Manifests": [
      {"Platform": {"os": "windows"}, "Lifecycle": {"Run": "wrong"}},
      {"Platform": {"os": "linux"},
       "Lifecycle": {"Install": {"Script": "setup", "RequiresPrivilege": true}, "Run": "right"},
       "Artifacts": [{"URI": "coffer://b/k/app.jar", "Digest": "q83vEjRW", "Unarchive": "ZIP"}]}]})";
  auto r = ParseRecipe(text);
  ASSERT_TRUE(r) << r.error().message();
  EXPECT_EQ(r->run_script, "right");
  EXPECT_EQ(r->install_script, "setup");
  EXPECT_TRUE(r->requires_privilege);
  EXPECT_EQ(r->default_configuration, R"({"n":3,"on":true})");
  ASSERT_EQ(r->artifacts.size(), 1u);
  EXPECT_EQ(r->artifacts[0].uri, "coffer://b/k/app.jar");
  EXPECT_EQ(r->artifacts[0].digest, "q83vEjRW");
  EXPECT_EQ(r->artifacts[0].algorithm, "SHA-256");
  EXPECT_TRUE(r->artifacts[0].unarchive_zip);
}

// Every case must fail with a message containing its fragment. The cases are: a missing name or
// version, a name or version holding a slash, no linux manifest, a non-text Run step, a
// non-mapping default configuration, a lone 0xff byte, a top-level sequence, and text that does
// not parse.
TEST(RecipeTest, RejectsBadRecipes) {
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"ComponentVersion: 1.0.0", "lacks ComponentName"},
      {"ComponentName: a", "lacks ComponentVersion"},
      {"ComponentName: ../x\nComponentVersion: 1.0.0", "not allowed"},
      {"ComponentName: a\nComponentVersion: 1/2", "not allowed"},
      {"ComponentName: a\nComponentVersion: 1.0.0\nManifests:\n  - Platform: {os: windows}", "no manifest"},
      {"ComponentName: a\nComponentVersion: 1.0.0\nManifests:\n  - Lifecycle: {Run: [1]}", "lifecycle step Run"},
      {"ComponentName: a\nComponentVersion: 1.0.0\nComponentConfiguration: {DefaultConfiguration: [1]}",
       "DefaultConfiguration must be a mapping"},
      {"ComponentName: a\nComponentVersion: 1.0.0\nComponentConfiguration: {DefaultConfiguration: {m: \"\xff\"}}",
       "DefaultConfiguration is not valid UTF-8"},
      {"[1, 2]", "must be a mapping"},
      {"a: [", "not valid"},
  };
  for (const auto& c : cases) {
    auto r = ParseRecipe(c.text);
    ASSERT_FALSE(r) << c.text;
    // Only a substring is compared, so a message may be reworded as long as its fragment stays.
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace standin
