/*
 * Checks ExpandVariables with fixed paths and with a configuration holding text, a number, a
 * nested object and a null. A further test uses configuration text that is not JSON.
 */
#include "variables.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

TEST(VariablesTest, ExpandsKnownVariablesAndKeepsTheRest) {
  VariableValues v;
  v.artifacts_path = "/r/packages/artifacts/c/1.0.0";
  v.decompressed_path = "/r/packages/artifacts-unarchived/c/1.0.0";
  v.work_path = "/r/work/c";
  v.kernel_root = "/r";
  v.thing_name = "thing-1";
  // The key "a/b" is reached below through the pointer /obj/a~1b, and /nil and /missing both
  // expand to nothing.
  v.configuration_json = R"({"Message":"VETRA","n":3,"obj":{"a/b":[1,2]},"nil":null})";
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"sh {artifacts:path}/test.sh '{configuration:/Message}'", "sh /r/packages/artifacts/c/1.0.0/test.sh 'VETRA'"},
      {"{artifacts:decompressedPath} {work:path} {kernel:rootPath} {iot:thingName}",
       "/r/packages/artifacts-unarchived/c/1.0.0 /r/work/c /r thing-1"},
      {"{configuration:/n} {configuration:/obj/a~1b} {configuration:/nil}|{configuration:/missing}|", "3 [1,2] ||"},
      {"{configuration:/obj}", R"({"a/b":[1,2]})"},
      // Shell braces and unknown variables stay as they are.
      {"for f in ${X}; do echo {a:b} {x}; done {", "for f in ${X}; do echo {a:b} {x}; done {"},
      {"{{artifacts:path}}", "{/r/packages/artifacts/c/1.0.0}"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(ExpandVariables(c.in, v), c.out) << c.in;
}

// The variable vanishes, but the brackets around it remain.
TEST(VariablesTest, BrokenConfigurationExpandsToNothing) {
  VariableValues v;
  v.configuration_json = "{not json";
  EXPECT_EQ(ExpandVariables("[{configuration:/Message}]", v), "[]");
}

}  // namespace
}  // namespace standin
