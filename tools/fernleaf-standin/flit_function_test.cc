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

TEST(FlitFunctionTest, SpecFromTheCloudBecomesARecipeAndADescription) {
  auto spec = MakeFlitSpec("vetra-flv2-flit-function-vetra-1", "1.0.0", "vetra-flv2-flit-function-vetra-1", "1",
                           "com.nimbus.iot.vetra.test.VetraQualificationFlit::handleRequest", "java8", kParams);
  ASSERT_TRUE(spec) << spec.error().message();
  EXPECT_EQ(spec->topics, std::vector<std::string>{"vetra-flit-topic-vetra-1"});
  EXPECT_EQ(spec->timeout_seconds, 60);

  auto recipe = ParseRecipe(FlitRecipe(*spec));
  ASSERT_TRUE(recipe) << recipe.error().message();
  EXPECT_EQ(recipe->name, "vetra-flv2-flit-function-vetra-1");
  EXPECT_EQ(recipe->version, "1.0.0");
  EXPECT_EQ(recipe->run_script, FlitRunScript());
  EXPECT_EQ(recipe->run_script.find("vetra-flit-topic"), std::string::npos);  // cloud text stays out of the shell

  auto back = ParseFlitSpec(FlitSpecJson(*spec));
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(back->handler, spec->handler);
  EXPECT_EQ(back->topics, spec->topics);
  EXPECT_EQ(back->function_version, "1");
}

TEST(FlitFunctionTest, RefusesWhatItCannotRunSafely) {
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
  for (const auto& c : cases) {
    auto spec = MakeFlitSpec("comp", "1.0.0", c.function, "1", c.handler, c.runtime, c.params);
    ASSERT_FALSE(spec) << c.function << " " << c.handler;
    EXPECT_NE(spec.error().message().find(c.error), std::string::npos) << spec.error().message();
  }
  EXPECT_TRUE(MakeFlitSpec("comp", "1.0.0", "fn", "1", "a.B", "java17", "")) << "a class alone is its handleRequest";
}

TEST(FlitFunctionTest, FunctionNameIsReadFromAFunctionPackageOnly) {
  char tmpl[] = "/tmp/standin-flit-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  std::string dir = tmpl;
  EXPECT_EQ(FlitFunctionNameIn(dir), std::nullopt);
  auto spec = MakeFlitSpec("comp", "1.0.0", "fn-1", "2", "a.B::h", "java11", kParams);
  ASSERT_TRUE(spec);
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(dir, "flit.json"), FlitSpecJson(*spec)));
  EXPECT_EQ(FlitFunctionNameIn(dir), "fn-1");
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(dir, "flit.json"), R"({"functionName":"../../etc"})"));
  EXPECT_EQ(FlitFunctionNameIn(dir), std::nullopt);
  (void)base::file::RemoveAll(dir);
}

}  // namespace
}  // namespace standin
