/*
 * Tests the list of built-in schemas and the lookup by name, and pins the exact error text each
 * schema gives for valid and faulty sample documents. It also checks that ValidateAndDecode, which
 * parses once, gives the same stage, error and tree as separate syntax, schema and parse steps on
 * the raw text. Helpers build the expected violation message and the sample documents from
 * templates with a %s slot.
 */
#include "vetra/assets/assets.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/json.h"
#include "jsonschema/jsonschema.h"
#include "jsonschema/same_tree.h"

namespace assets {
namespace {

using jsonschema::SameTree;

// Builds a schema violation message: the fixed "2 - ..." header, then one "- " line per violation,
// each ending in a newline; `lines` must be in the order the validator reports them.
std::string Violations(std::initializer_list<std::string> lines) {
  std::string out = "2 - The document is not compatible with schema. \n see errors : \n";
  for (const auto& l : lines) out += "- " + l + "\n";
  return out;
}

// Turns a validation result into a comparable string: "<valid>" on success, otherwise the error
// message.
std::string Check(Document kind, std::string_view doc) {
  auto s = ValidateJson(kind, doc);
  return s ? "<valid>" : s.error().message();
}

TEST(AssetsTest, EverySchemaIsBuiltInAndCompiles) {
  // Listed in alphabetical order of path, as the sorted AssetNames gives them, so group comes
  // before resource here; the equality also proves these seven are the only built-in files.
  std::vector<std::string> want = {std::string(kConfigSchema), std::string(kDeviceSchema),  std::string(kGroupSchema),
                                   std::string(kResourceSchema), std::string(kStateMachineSchema), std::string(kSuiteSchema),
                                   std::string(kTestSchema)};
  EXPECT_EQ(AssetNames(), want);
  for (Document d : {Document::kConfig, Document::kDevicePools, Document::kGlobalResources, Document::kSuite, Document::kGroup,
                     Document::kTest, Document::kStateMachine}) {
    auto text = SchemaFor(d);
    ASSERT_TRUE(text);
    // Compiles each schema directly, not through the cache, so a schema that fails to compile
    // shows its own message.
    auto compiled = jsonschema::Schema::Compile(*text);
    EXPECT_TRUE(compiled) << (compiled ? "" : compiled.error().message());
  }
}

TEST(AssetsTest, LookupByName) {
  // The backslash form must return the very same text as the slash form.
  auto a = Asset("schemas\\configSchema.json");
  ASSERT_TRUE(a);
  EXPECT_EQ(*a, *Asset(kConfigSchema));
  EXPECT_NE(a->find("\"testPath\""), std::string_view::npos);
  auto missing = Asset("schemas/nope.json");
  ASSERT_FALSE(missing);
  // The error quotes the name as the caller gave it.
  EXPECT_EQ(missing.error().message(), "Asset schemas/nope.json not found");
}

// A valid base configuration with a %s slot at the end for extra members; unknownKey shows that
// the config schema accepts members it does not name.
constexpr const char* kConfig =
    R"({"log":{"location":"../logs"},"configFiles":{"root":"../configs","device":"../configs/device.json"},)"
    R"("testPath":"../tests/","reportPath":"../results","timeoutMultiplier":2.5,"unknownKey":[1]%s})";

std::string Config(const std::string& extra) {
  std::string s = kConfig;
  // Replaces only the first %s; the template has one.
  return s.replace(s.find("%s"), 2, extra);
}

TEST(ConfigSchemaTest, HostConfiguration) {
  EXPECT_EQ(Check(Document::kConfig, Config("")), "<valid>");
  EXPECT_EQ(Check(Document::kConfig, Config(R"(,"auth":{"method":"environment"})")), "<valid>");
  EXPECT_EQ(Check(Document::kConfig, Config(R"(,"auth":{"method":"file","credentials":{"profile":"default"}})")), "<valid>");
  // Method "file" without credentials fails the same way as an unknown method: the auth object
  // matches no allowed form, and the enum message names only "environment".
  EXPECT_EQ(Check(Document::kConfig, Config(R"(,"auth":{"method":"file"})")),
            Violations({"auth: Does not match a valid configuration format",
                        "auth.method: auth.method must be one of the following: \"environment\""}));
  EXPECT_EQ(Check(Document::kConfig, Config(R"(,"auth":{"method":"ldap"})")),
            Violations({"auth: Does not match a valid configuration format",
                        "auth.method: auth.method must be one of the following: \"environment\""}));
  EXPECT_EQ(Check(Document::kConfig, Config(R"(,"nimbusRegion":"")")),
            Violations({"nimbusRegion: String length must be greater than or equal to 1"}));
  EXPECT_EQ(Check(Document::kConfig, R"({"log":{"location":"l"},"configFiles":{"device":"d"},"reportPath":"r"})"),
            Violations({"(root): testPath is required"}));
  EXPECT_EQ(Check(Document::kConfig, R"({"log":{"location":"l"},"configFiles":{"device":"d"},"testPath":"t"})"),
            Violations({"(root): reportPath is required"}));
  // Every fault in one document is reported, the missing root member first, then the nested ones.
  EXPECT_EQ(Check(Document::kConfig, R"({"log":{},"configFiles":{"root":1},"testPath":""})"),
            Violations({"(root): reportPath is required", "log: location is required", "configFiles: device is required",
                        "testPath: String length must be greater than or equal to 1"}));
}

TEST(ConfigSchemaTest, SyntaxFaultsComeFirst) {
  EXPECT_EQ(Check(Document::kConfig, "{\n\"testPath\": \n}\n"),
            "cannot parse json due to a syntax error at line 3, character 0: invalid character '}' looking for beginning "
            "of value.\n\nRelevant JSON Content: \n\n2\t\"testPath\": \n3\t}\n");
}

TEST(SuiteSchemasTest, SuiteGroupAndTestDefinitions) {
  EXPECT_EQ(Check(Document::kSuite, ""),
            "cannot parse json due to a syntax error at line 1, character 0: unexpected end of JSON input.\n\nRelevant JSON "
            "Content: \n\n1\t\n");
  EXPECT_EQ(Check(Document::kSuite,
                  R"({"id":"FLV2Q_2.0.1","title":"T","details":"D","userDataRequired":false,"version":"2.0.1","userData":{"a":1},)"
                  R"("environmentVariables":[{"key":"K","value":"V"}],"resources":[{"title":"r","version":"1","package":[{"name":"x86","value":"p","link":"l"}]}]})"),
            "<valid>");
  // Three faults in one suite, reported in the order their members appear in the document.
  EXPECT_EQ(Check(Document::kSuite, R"({"id":"","title":"T","details":"D","userDataRequired":"no","environmentVariables":[]})"),
            Violations({"id: String length must be greater than or equal to 1",
                        "userDataRequired: Invalid type. Expected: boolean, given: string",
                        "environmentVariables: Array must have at least 1 items"}));
  EXPECT_EQ(Check(Document::kGroup, R"({"id":"g","details":"d"})"), Violations({"(root): title is required"}));
  EXPECT_EQ(Check(Document::kGroup, R"({"id":"g","title":"t","details":"d","optional":true})"), "<valid>");

  // A complete execution block for all three platforms, reused by the test definition cases below.
  const std::string exec = R"("execution":{"timeout":1.5,"mac":{"cmd":"m"},"linux":{"cmd":"l","args":["-test"]},"win":{"cmd":"w"}})";
  EXPECT_EQ(Check(Document::kTest, R"({"id":"t","title":"T","details":"D",)" + exec + "}"), "<valid>");
  // A required resource name may not contain a colon.
  EXPECT_EQ(Check(Document::kTest, R"({"id":"t","title":"T","details":"D","requiredResources":[{"name":"ble:1","features":[{"name":"ble","jobSlots":2}]}],)" +
                                       exec + "}"),
            Violations({"requiredResources.0.name: Does not match pattern '^[^:]+$'"}));
  // A missing win block, a string timeout and a mac block without cmd are all reported together.
  EXPECT_EQ(Check(Document::kTest, R"({"id":"t","title":"T","details":"D","execution":{"timeout":"1","mac":{},"linux":{"cmd":"l"}}})"),
            Violations({"execution: win is required", "execution.timeout: Invalid type. Expected: number, given: string",
                        "execution.mac: cmd is required"}));
}

// A state machine with a SelectGroup, Choice, RunTask, Parallel, Report, Succeed and Fail state,
// whose Parallel branch is itself a complete machine with its own Succeed and Fail; the cases
// below edit it with Replace.
constexpr const char* kStateMachine = R"({
  "Comment": "demo",
  "StartAt": "Select",
  "States": {
    "Select": {"Type": "SelectGroup", "TestGroups": ["g1"], "Next": "Check"},
    "Check": {"Type": "Choice", "Default": "Run", "FallthroughOnError": true,
              "Choices": [{"Expression": "{{$.specificTestGroups[0]}} != ''", "Next": "Run"}]},
    "Run": {"Type": "RunTask", "TestGroup": "g1", "Next": "Both", "Catch": [{"ErrorEquals": ["RunTaskError"], "Next": "Fail"}]},
    "Both": {"Type": "Parallel", "Next": "Report", "Branches": [
      {"Comment": "b", "StartAt": "Log", "States": {
        "Log": {"Type": "LogMessage", "Level": "info", "Message": "hi", "Next": "Succeed"},
        "Succeed": {"Type": "Succeed"}, "Fail": {"Type": "Fail"}}}]},
    "Report": {"Type": "Report", "Next": "Succeed"},
    "Succeed": {"Type": "Succeed"},
    "Fail": {"Type": "Fail"}
  }
})";

// Replaces the first occurrence of `from`; a missing `from` fails the test but returns the text
// unchanged, so the remaining checks still run.
std::string Replace(std::string s, std::string_view from, std::string_view to) {
  size_t at = s.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return at == std::string::npos ? s : s.replace(at, from.size(), to);
}

TEST(StateMachineSchemaTest, StatesMatchExactlyOneShape) {
  const std::string sm = kStateMachine;
  EXPECT_EQ(Check(Document::kStateMachine, sm), "<valid>");
  // An unknown member in a state gives two lines: the state matches no allowed shape, and the
  // property that is not allowed.
  EXPECT_EQ(Check(Document::kStateMachine,
                  Replace(sm, R"("TestGroup": "g1", "Next")", R"("Foo": 1, "TestGroup": "g1", "Next")")),
            Violations({"States.Run: Does not match a valid configuration format",
                        "States.Run: Additional property Foo is not allowed"}));
  EXPECT_EQ(Check(Document::kStateMachine, Replace(sm, "\"Succeed\": {\"Type\": \"Succeed\"},\n", "")),
            Violations({"States: Succeed is required"}));
  // Swapping Comment for Version reports both the missing member and the extra one at the root.
  EXPECT_EQ(Check(Document::kStateMachine, Replace(sm, R"("Comment": "demo",)", R"("Version": 1,)")),
            Violations({"(root): Comment is required", "(root): Additional property Version is not allowed"}));
  // A branch is a whole state machine: it needs its own Fail state.
  EXPECT_EQ(Check(Document::kStateMachine, Replace(sm, R"(, "Fail": {"Type": "Fail"}}}])", "}}]")),
            Violations({"States.Both: Does not match a valid configuration format",
                        "States.Both.Branches.0.States: Fail is required"}));
  // Choice rules are not checked for their members; the engine rejects a rule without Expression.
  EXPECT_EQ(Check(Document::kStateMachine, Replace(sm, R"("Expression": "{{$.specificTestGroups[0]}} != ''", )", "")),
            "<valid>");
}

// One SSH device with a %s slot for its address, which Pool wraps into a list with one pool.
constexpr const char* kSshDevice =
    R"({"id":"d1","connectivity":{"protocol":"ssh","ip":"%s","port":22,"auth":{"method":"password","credentials":{"user":"u","password":""}}}})";

std::string Pool(const std::string& ip) {
  std::string d = kSshDevice;
  d.replace(d.find("%s"), 2, ip);
  return R"([{"id":"pool","sku":"s","features":[{"name":"ble","value":"yes"}],"devices":[)" + d + "]}]";
}

TEST(DeviceSchemasTest, DevicePoolsAndResources) {
  // Both an IPv4 and an IPv6 address are accepted for ip.
  EXPECT_EQ(Check(Document::kDevicePools, Pool("127.0.0.1")), "<valid>");
  EXPECT_EQ(Check(Document::kDevicePools, Pool("::1")), "<valid>");
  // A text that is not an address fails the anyOf over address formats, and only the ipv4 format
  // failure is listed after it.
  EXPECT_EQ(Check(Document::kDevicePools, Pool("not-an-ip")),
            Violations({"0.devices.0.connectivity: Does not match a valid configuration format",
                        "0.devices.0.connectivity.ip: Must validate at least one schema (anyOf)",
                        "0.devices.0.connectivity.ip: Does not match format 'ipv4'"}));
  // Docker and UART devices are valid with their own fields alone, without ip or auth.
  EXPECT_EQ(Check(Document::kDevicePools,
                  R"([{"id":"p","sku":"s","devices":[{"id":"c","connectivity":{"protocol":"docker","containerId":"abc"}},)"
                  R"({"id":"u","connectivity":{"protocol":"uart","serialPort":"/dev/ttyUSB0","baudRate":115200}}]}])"),
            "<valid>");
  // A pool without sku, an hsm block with only p11Provider and a device without connectivity give
  // five violations in one message.
  EXPECT_EQ(Check(Document::kDevicePools, R"([{"id":"p","devices":[{"id":"x"}],"hsm":{"p11Provider":"p"}}])"),
            Violations({"0: sku is required", "0.hsm: slotLabel is required", "0.hsm: slotUserPin is required",
                        "0.hsm: privateKeyLabel is required", "0.devices.0: connectivity is required"}));
  // The device pools document must be an array, so an object fails at the root.
  EXPECT_EQ(Check(Document::kDevicePools, "{}"), Violations({"(root): Invalid type. Expected: array, given: object"}));

  EXPECT_EQ(Check(Document::kGlobalResources,
                  R"([{"id":"ble","features":[{"name":"ble","version":"2","jobSlots":2}],"devices":[{"id":"r1","connectivity":{"protocol":"docker","containerId":"c"}}]}])"),
            "<valid>");
  // jobSlots must be an integer, so 1.5 fails.
  EXPECT_EQ(Check(Document::kGlobalResources, R"([{"id":"ble","features":[{"name":"ble","jobSlots":1.5}],"devices":[]}])"),
            Violations({"0.features.0.jobSlots: Invalid type. Expected: integer, given: number"}));
  // An empty resource list is valid.
  EXPECT_EQ(Check(Document::kGlobalResources, "[]"), "<valid>");
}

// What reading a document gives: the stage it stopped at and its error, or the decoded tree.
struct Outcome {
  std::string stage;  // "validate", "decode" or "ok"
  std::string error;
  nlohmann::json tree;
};

// The document read once: what ValidateAndDecode hands its decoder.
Outcome ReadOnce(Document kind, std::string_view text) {
  // Starts as success with a null tree; a failure replaces stage and error, and the tree stays
  // null because the decoder never ran.
  Outcome o{"ok", "", nullptr};
  auto r = ValidateAndDecode(kind, text, [&](const nlohmann::json& j) {
    o.tree = j;
    return base::Ok();
  });
  if (!r) {
    o.stage = r.error().stage == DocumentStage::kValidate ? "validate" : "decode";
    o.error = r.error().error.message();
  }
  return o;
}

// The same document read as the checks read text: the syntax check, the schema check
// parsing the text itself, then nlohmann's parse for the decoder.
Outcome ReadByText(Document kind, std::string_view text) {
  // The reference path: separate syntax and schema checks on the raw text, then an independent
  // nlohmann parse.
  if (auto s = jsonschema::ValidateJsonSyntax(text); !s) return {"validate", s.error().message(), nullptr};
  if (auto e = jsonschema::ValidateJsonAgainstSchema(text, *SchemaFor(kind))) return {"validate", e->str(), nullptr};
  auto parsed = base::json::Parse(text);
  if (!parsed) return {"decode", parsed.error().message(), nullptr};
  return {"ok", "", *parsed};
}

// Reading a document once gives what reading its text for each step gave: the same stage, the
// same words and place of an error, the same tree for the decoder.
TEST(ValidateAndDecodeTest, OneReadMatchesReadingTheTextForEachStep) {
  const std::string exec = R"("execution":{"timeout":60000,"mac":{"cmd":"m"},"linux":{"cmd":"l"},"win":{"cmd":"w"}})";
  const std::string head = R"({"id":"t","title":"T","details":"D",)";
  struct Case {
    const char* name;
    std::string text;
    const char* stage;
  };
  // Each case names its expected stage: text the validator accepts but nlohmann rejects, such as
  // invalid UTF-8 or a lone surrogate escape, must stop at decode, and a byte order mark stops at
  // validate.
  const Case cases[] = {
      {"valid", head + exec + "}", "ok"},
      {"syntax fault on line 3", head + "\n" + exec + ",\n}\n", "validate"},
      {"empty file", "", "validate"},
      {"number beyond float64", head + exec + R"(,"x":1e400})", "validate"},
      {"number beyond float64 before a syntax fault", head + exec + R"(,"x":[1e400,}})", "validate"},
      {"violations in document order", R"({"title":"","id":5,"requiredResources":[{"name":"a:b"}],"details":"D",)" + exec + "}",
       "validate"},
      {"repeated keys: the last value counts", head + R"("id":"second",)" + exec + R"(,"execution":{"timeout":"x"}})", "validate"},
      {"repeated keys, valid", head + R"("id":"second",)" + exec + "}", "ok"},
      {"numbers as nlohmann types them",
       head + exec + R"(,"userData":[0,-0,1.0,1e2,18446744073709551615,18446744073709551616,-9223372036854775809,1e-400]})",
       "ok"},
      {"invalid UTF-8 passes the check, not nlohmann", head + "\"note\":\"caf\xE9\"," + exec + "}", "decode"},
      {"lone surrogate escape", head + R"("note":"\ud800",)" + exec + "}", "decode"},
      {"invalid UTF-8 under a repeated key", head + "\"note\":{\"caf\xE9\":1},\"note\":\"ok\"," + exec + "}", "decode"},
      {"U+FFFD itself", head + "\"note\":\"\xEF\xBF\xBD\\ufffd\"," + exec + "}", "ok"},
      {"byte order mark", "\xEF\xBB\xBF" + head + exec + "}", "validate"},
  };
  // For every case the single read must agree with the reference on stage, exact error text and
  // decoded tree.
  for (const auto& c : cases) {
    Outcome once = ReadOnce(Document::kTest, c.text), by_text = ReadByText(Document::kTest, c.text);
    EXPECT_EQ(once.stage, c.stage) << c.name << ": " << once.error;
    EXPECT_EQ(once.stage, by_text.stage) << c.name;
    EXPECT_EQ(once.error, by_text.error) << c.name;
    EXPECT_TRUE(SameTree(once.tree, by_text.tree)) << c.name << "\n" << once.tree.dump() << "\n" << by_text.tree.dump();
  }
  // The errors themselves, pinned.
  EXPECT_EQ(ReadOnce(Document::kTest, head + "\n" + exec + ",\n}\n").error,
            "cannot parse json due to a syntax error at line 3, character 0: invalid character '}' looking for beginning of "
            "object key string.\n\nRelevant JSON Content: \n\n2\t" + exec + ",\n3\t}\n");
  // A number too large for a double is rejected during validation, with this message.
  EXPECT_EQ(ReadOnce(Document::kTest, head + exec + R"(,"x":1e400})").error,
            "cannot parse json because it is invalid: json: cannot unmarshal number 1e400 into Go value of type float64");
  // Two violations in one test definition, the id type listed before the title length.
  EXPECT_EQ(ReadOnce(Document::kTest, R"({"title":"","id":5,"details":"D",)" + exec + "}").error,
            Violations({"id: Invalid type. Expected: string, given: integer",
                        "title: String length must be greater than or equal to 1"}));
  // With a repeated key the decoder sees the last value.
  EXPECT_EQ(ReadOnce(Document::kTest, head + R"("id":"second",)" + exec + "}").tree["id"], "second");
}

// A large file (device pools of 5,000 devices, about 1 MB) decodes to nlohmann's own tree.
TEST(ValidateAndDecodeTest, LargeDocument) {
  std::string text = R"([{"id":"pool","sku":"board","devices":[)";
  for (int i = 0; i < 5000; ++i) {
    // A comma before every device except the first keeps the array valid JSON.
    if (i) text += ",";
    text += R"({"id":"d)" + std::to_string(i) + R"(","connectivity":{"protocol":"ssh","ip":"10.0.)" + std::to_string(i / 250) +
            "." + std::to_string(i % 250) + R"(","port":)" + std::to_string(22 + i) +
            R"(,"auth":{"method":"password","credentials":{"user":"u","password":"p"}}}})";
  }
  text += "]}]";
  Outcome once = ReadOnce(Document::kDevicePools, text), by_text = ReadByText(Document::kDevicePools, text);
  ASSERT_EQ(once.stage, "ok") << once.error;
  EXPECT_TRUE(SameTree(once.tree, by_text.tree));
  // Reads the last device's port from the tree the single read produced.
  EXPECT_EQ(once.tree[0]["devices"][4999]["connectivity"]["port"], 5021);
}

}  // namespace
}  // namespace assets
