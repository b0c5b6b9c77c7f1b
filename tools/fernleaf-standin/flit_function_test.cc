/*
 * Tests the path from cloud parameters to recipe and flit.json and back, the inputs
 * MakeFlitManifest refuses, and FlitFunctionNameIn on an empty folder, a valid package and a bad
 * flit.json.
 */
#include "flit_function.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/path.h"
#include "recipe.h"

namespace standin {
namespace {

// What the qualification suite's Flit component carries.
const char* kParams =
    R"({"Pinned":false,"EventSources":[{"Topic":"vetra-flit-topic-vetra-1","Type":"IOT_NEXUS"}],)"
    R"("LinuxProcessParams":{"IsolationMode":"NoContainer"},"TimeoutInSeconds":60,"MaxIdleTimeInSeconds":60})";

// The round trip through ParseRecipe and ParseFlitManifest must keep the name, version, handler
// and topics, and the Run step must not contain the topic.
TEST(FlitFunctionTest, ManifestFromTheCloudBecomesARecipeAndADescription) {
  auto manifest = MakeFlitManifest("vetra-flv2-flit-function-vetra-1", "1.0.0", "vetra-flv2-flit-function-vetra-1", "1",
                           "com.nimbus.iot.vetra.test.VetraQualificationFlit::handleRequest", "java8", kParams);
  ASSERT_TRUE(manifest) << manifest.error().message();
  EXPECT_EQ(manifest->topics, std::vector<std::string>{"vetra-flit-topic-vetra-1"});
  EXPECT_EQ(manifest->timeout_seconds, 60);

  auto recipe = ParseRecipe(FlitRecipe(*manifest));
  ASSERT_TRUE(recipe) << recipe.error().message();
  EXPECT_EQ(recipe->name, "vetra-flv2-flit-function-vetra-1");
  EXPECT_EQ(recipe->version, "1.0.0");
  EXPECT_EQ(recipe->run_script, FlitRunScript());
  EXPECT_EQ(recipe->run_script.find("vetra-flit-topic"), std::string::npos);  // cloud text stays out of the shell

  auto back = ParseFlitManifest(FlitManifestJson(*manifest));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->handler, manifest->handler);
  EXPECT_EQ(back->topics, manifest->topics);
  EXPECT_EQ(back->function_version, "1");
}

TEST(FlitFunctionTest, RefusesWhatItCannotRunSafely) {
  // Each case carries one bad input and a fragment of the expected error. The other fields are
  // valid, so only the rule under test can fail.
  struct Case {
    std::string function, handler, runtime, params, error;
  } cases[] = {
      {"../config/x", "a.B::h", "java8", "{}", "function name"},
      {"", "a.B::h", "java8", "{}", "function name"},
      {"fn", "a.B; rm -rf /", "java8", "{}", "is not a Java class::method"},
      {"fn", "a.B::h", "python3.9", "{}", "runtime \"python3.9\" is not supported"},
      {"fn", "a.B::h", "java8", R"({"EventSources":[{"Topic":"t","Type":"QUEUE"}]})", "only IOT_NEXUS"},
      {"fn", "a.B::h", "java8", R"({"EventSources":[{"Type":"IOT_NEXUS"}]})", "has no topic"},
      {"fn", "a.B::h", "java8", R"({"TimeoutInSeconds":0})", "outside 1 to 900"},
      {"fn", "a.B::h", "java8", "[1]", "not a JSON object"},
  };
  // ASSERT_FALSE stops at the first wrongly accepted case and prints its function and handler.
  for (const auto& c : cases) {
    auto manifest = MakeFlitManifest("comp", "1.0.0", c.function, "1", c.handler, c.runtime, c.params);
    ASSERT_FALSE(manifest) << c.function << " " << c.handler;
    EXPECT_NE(manifest.error().message().find(c.error), std::string::npos) << manifest.error().message();
  }
  // An empty parameter string means {} with a 3-second time-out. A bare class passes ValidHandler,
  // and "java17" passes the prefix check.
  EXPECT_TRUE(MakeFlitManifest("comp", "1.0.0", "fn", "1", "a.B", "java17", "")) << "a class alone is its handleRequest";
}

TEST(FlitFunctionTest, FunctionNameIsReadFromAFunctionPackageOnly) {
  // mkdtemp replaces the XXXXXX in place, so tmpl then holds the created folder's path.
  char tmpl[] = "/tmp/standin-flit-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  // An empty folder has no flit.json, so the result is nullopt.
  EXPECT_EQ(FlitFunctionNameIn(dir), std::nullopt);
  auto manifest = MakeFlitManifest("comp", "1.0.0", "fn-1", "2", "a.B::h", "java11", kParams);
  ASSERT_TRUE(manifest);
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(dir, "flit.json"), FlitManifestJson(*manifest)));
  EXPECT_EQ(FlitFunctionNameIn(dir), "fn-1");
  // The overwrite leaves a description with most keys missing and a path-like name. It must give
  // nullopt rather than "../../etc".
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(dir, "flit.json"), R"({"functionName":"../../etc"})"));
  EXPECT_EQ(FlitFunctionNameIn(dir), std::nullopt);
  (void)base::file::RemoveAll(dir);
}

}  // namespace
}  // namespace standin
