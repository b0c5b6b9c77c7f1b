/*
 * Exercises ValidateParallelTesting through the state fixture: each case builds user data, sets
 * the pool's devices and OTA feature, runs the state, and checks the result, the single published
 * event, and whether the context suite was replaced with a copy whose commands end in
 * "--parallel". Separate tests cover a wrongly typed user-data field for each read, and an
 * unsupported suite that ends the run.
 */
#include <gtest/gtest.h>

#include "vetra/qualstates/test_util.h"

namespace qualstates::testing {
namespace {

using nlohmann::json;

// ResultVar names "parallel" so the tests can confirm that no variable of that name is ever set.
const char* kState = R"({"Type":"ValidateParallelTesting","ResultVar":"parallel","Next":"N"})";
const std::string kSrc = "{{testData.sourcePath}}";

// The expected messages are spelled out here rather than taken from the state, so any change to
// the state's wording breaks the test.
std::string Inconsistent(const std::string& field) {
  return "if you intend to use the {{testData.sourcePath}} placeholder value, check that it is provided/exists in all "
         "build commands, flash commands, and " +
         field + " fields; otherwise, make sure that {{testData.sourcePath}} is not used";
}
std::string MoreThanOne(const std::string& field) {
  return "found more than one device in device pool: please add {{testData.sourcePath}} placeholder for all build "
         "commands, flash commands and " +
         field + " fields or keep only one device in device pool";
}
std::string FilesError(const std::string& section, const std::string& files) {
  return "The following files configured in tinykernConfiguration " + section +
         " section do not contain {{testData.sourcePath}} placeholder: " + files;
}

// A true build flag puts the source path into the first build command; a true flash flag uses
// "{{sdkPath}}", which also counts as use. The file lists are added only when given, and an empty
// sdk leaves the version absent, which sends the state to the vendor-path decision.
json UserData(bool build, bool flash, const std::string& vendor, std::optional<json> required = std::nullopt,
              std::optional<json> optional = std::nullopt, const std::string& sdk = "") {
  json u = json::object();
  u["buildTool"]["command"] = json::array({build ? "make -C " + kSrc : "make", "--quiet"});
  u["flashTool"]["command"] = json::array({flash ? "flash {{sdkPath}}/out.bin" : "flash out.bin"});
  u["vendorPath"] = vendor;
  if (required) u["tinykernFileConfiguration"]["required"]["filePath"] = *required;
  if (optional) u["tinykernFileConfiguration"]["optional"]["filePath"] = *optional;
  if (!sdk.empty()) u["sdkConfiguration"]["version"] = sdk;
  return u;
}

class ValidateParallelTestingTest : public StateFixture {};

TEST_F(ValidateParallelTestingTest, Decisions) {
  // In plain only b.c carries the placeholder, so failing cases list "/src/a.c, /src/c.c".
  const json withSrc = json::array({kSrc + "/a.c", kSrc + "/b.c"});
  const json plain = json::array({"/src/a.c", kSrc + "/b.c", "/src/c.c"});
  struct Case {
    const char* name;
    json userData;
    int devices;
    std::string ota;  // the pool's OTA feature
    bool parallel;
    std::string error;  // the one published message, or empty
  };
  const Case cases[] = {
      // Without an SDK configuration the vendor path decides with the commands.
      {"all use the source path", UserData(true, true, kSrc + "/vendor"), 2, "", true, ""},
      {"none uses it, one device", UserData(false, false, "/vendor"), 1, "", false, ""},
      {"none uses it, two devices", UserData(false, false, "/vendor"), 2, "", false, MoreThanOne("vendorPath")},
      {"only the build uses it", UserData(true, false, kSrc + "/vendor"), 1, "", false, Inconsistent("vendorPath")},
      {"vendor path lacks it", UserData(true, true, "/vendor"), 3, "", false, Inconsistent("vendorPath")},
      // With an SDK version and required files, the file lists decide with the commands.
      {"files and commands use it", UserData(true, true, "/vendor", withSrc, std::nullopt, "1.2"), 2, "", true, ""},
      {"a required file lacks it", UserData(true, true, "/vendor", plain, std::nullopt, "1.2"), 2, "", false,
       Inconsistent("tinykernFileConfiguration")},
      {"only the files use it", UserData(false, false, kSrc, withSrc, std::nullopt, "1.2"), 1, "", false,
       Inconsistent("tinykernFileConfiguration")},
      {"nothing uses it, one device", UserData(false, false, "/vendor", plain, std::nullopt, "1.2"), 1, "", false,
       ""},
      {"nothing uses it, two devices", UserData(false, false, "/vendor", plain, std::nullopt, "1.2"), 2, "", false,
       MoreThanOne("tinykernFileConfiguration") + ". " + FilesError("required", "/src/a.c, /src/c.c")},
      {"optional files with OTA", UserData(false, false, "/vendor", withSrc, json::array({"/ota/x.c"}), "1.2"), 2, "Yes",
       false, MoreThanOne("tinykernFileConfiguration") + ". " + FilesError("optional", "/ota/x.c")},
      {"both lists with OTA", UserData(false, false, "/vendor", plain, json::array({"/ota/x.c"}), "1.2"), 2, "yes", false,
       MoreThanOne("tinykernFileConfiguration") + ". " + FilesError("required", "/src/a.c, /src/c.c") + ". " +
           FilesError("optional", "/ota/x.c")},
      {"optional files without OTA are ignored", UserData(true, true, "/vendor", withSrc, json::array({"/ota/x.c"}), "1.2"),
       2, "no", true, ""},
      {"an empty optional list with OTA", UserData(true, true, "/vendor", withSrc, json::array(), "1.2"), 2, "yes",
       true, ""},
      {"required files without an SDK version", UserData(true, true, kSrc, plain), 2, "", true, ""},
  };
  // Reset restores the fixture for each case; devices are rebuilt as d0, d1, … and the OTA feature
  // is added only when the case names one.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    suite->Id = "TKQ";
    userData = c.userData;
    pool->Devices.clear();
    for (int i = 0; i < c.devices; ++i) pool->Devices.push_back(MakeDevice("d" + std::to_string(i), "ssh"));
    if (!c.ota.empty()) pool->Features.push_back({"OTA", c.ota, "", "", {}});
    Fill();
    auto r = Run("ValidateParallelTesting", kState);
    // Failures as well as successes go on to N without ending the run or storing anything.
    EXPECT_EQ(r.Next, "N");
    EXPECT_FALSE(r.End);
    EXPECT_FALSE(IsSet("parallel"));
    EXPECT_FALSE(IsSet(states::kHasExecutionErrors));
    if (c.error.empty()) {
      EXPECT_EQ(r.Error, "");
      EXPECT_TRUE(bus.events.empty());
    } else {
      EXPECT_EQ(r.Error, "ValidationError");
      ASSERT_EQ(bus.events.size(), 1u);
      EXPECT_EQ(bus.events[0].level, "ERROR");
      EXPECT_EQ(bus.events[0].message, c.error);
      EXPECT_EQ(bus.events[0].fields["executionId"], "exec-1");
    }
    // A different pointer means the state stored a new suite copy, which should happen exactly
    // when parallel runs were allowed.
    auto now = ContextSuite();
    EXPECT_EQ(now != suite, c.parallel);
    for (const auto& g : now->Groups)
      for (const auto& tc : g.TestCases)
        for (const auto* cmd : {&tc.Execution.Linux, &tc.Execution.Mac, &tc.Execution.Win}) {
          // Each command is expected to start as "--id" plus the test-case id, with "--parallel"
          // appended only on the parallel path.
          auto want = c.parallel ? std::vector<std::string>{"--id", tc.Id, "--parallel"}
                                 : std::vector<std::string>{"--id", tc.Id};
          EXPECT_EQ(cmd->Args, want) << tc.Id;
        }
    // The record other threads may hold never changes.
    EXPECT_EQ(suite->Groups[0].TestCases[0].Execution.Linux.Args, (std::vector<std::string>{"--id", "T1"}));
  }
}

// Each case replaces one field of otherwise readable user data with a value of the wrong type; the
// FLQ suite and OTA "yes" make the optional list one of the reads.
TEST_F(ValidateParallelTestingTest, UnreadableUserData) {
  struct Case {
    const char* name;
    json userData;
    std::string message;
  };
  // The user data is taken by value, so each case breaks its own copy at the given JSON pointer.
  auto bad = [](json u, const std::string& key, json v) {
    json::json_pointer p(key);
    u[p] = v;
    return u;
  };
  // Every field is readable and uses the placeholder, so only the broken field can cause the
  // published failure.
  const json good = UserData(true, true, kSrc, json::array({kSrc}), json::array({kSrc}), "1.0");
  const Case cases[] = {
      {"build commands", bad(good, "/buildTool/command", json::array({1, "x"})),
       "failed to obtain build commands in userdata with error: unexpected type of value of field: "
       "$.buildTool.command[:]"},
      {"flash commands", bad(good, "/flashTool/command", json::array({json::object({{"a", 1}})})),
       "failed to obtain flash commands from userdata with error: unexpected type of value of field: "
       "$.flashTool.command[:]"},
      {"vendor path", bad(good, "/vendorPath", json::object({{"a", 1}})),
       "failed to obtain vendor path from userdata with error: unexpected type of value of field: $.vendorPath"},
      {"required files", bad(good, "/tinykernFileConfiguration/required/filePath", json::array({true})),
       "failed to obtain tinykernConfiguration required files list from userdata with error: unexpected type of value "
       "of field: $.tinykernFileConfiguration.required.filePath[:]"},
      {"SDK version", bad(good, "/sdkConfiguration/version", json::object({{"major", 1}})),
       "failed to obtain SDK version from userdata with error: unexpected type of value of field: "
       "$.sdkConfiguration.version"},
      {"optional files with OTA", bad(good, "/tinykernFileConfiguration/optional/filePath", json::array({1})),
       "failed to obtain tinykernConfiguration optional files list from userdata with error: unexpected type of value "
       "of field: $.tinykernFileConfiguration.optional.filePath[:]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    suite->Id = "FLQ";
    userData = c.userData;
    pool->Features.push_back({"OTA", "yes", "", "", {}});
    Fill();
    auto r = Run("ValidateParallelTesting", kState);
    EXPECT_EQ(r.Next, "N");
    EXPECT_EQ(r.Error, "ValidationError");
    ASSERT_EQ(bus.events.size(), 1u);
    EXPECT_EQ(bus.events[0].message, c.message);
    EXPECT_EQ(bus.events[0].fields["executionId"], "exec-1");
    // A failed read leaves the context's suite as it was.
    EXPECT_EQ(ContextSuite(), suite);
  }
}

// FLV2Q is outside the two supported suites, so the state publishes one message and ends the run
// without Next or Error, leaving the suite untouched.
TEST_F(ValidateParallelTestingTest, OtherSuitesEndTheRun) {
  suite->Id = "FLV2Q";
  userData = UserData(true, true, kSrc);
  Fill();
  auto r = Run("ValidateParallelTesting", kState);
  EXPECT_TRUE(r.End);
  EXPECT_EQ(r.Next, "");
  EXPECT_EQ(r.Error, "");
  ASSERT_EQ(bus.events.size(), 1u);
  EXPECT_EQ(bus.events[0].message,
            "Unsupported suite FLV2Q encountered in ValidateParallelTesting: this state can only be used by VETRA for "
            "Fernleaf or VETRA for Tinykern.");
  EXPECT_EQ(ContextSuite(), suite);
}

}  // namespace
}  // namespace qualstates::testing
