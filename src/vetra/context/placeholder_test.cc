/*
 * Tests placeholder filling against six JSON sources, one per placeholder kind. The test-manager
 * log goes to an in-memory sink at debug level so tests can inspect what was logged. Cases cover
 * every kind and value type, placeholders that cannot be filled, failing and absent sources, and
 * the text forms of GetValueFromJsonPath. One test checks that a secret value never reaches the
 * log.
 */
#include "vetra/context/placeholder.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/log.h"

namespace placeholder {
namespace {

using nlohmann::json;

class PlaceholderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<base::log::MemorySink>();
    // The logger is registered before any call so that the code under test logs into sink_. Debug
    // level is needed because path messages are logged at debug.
    base::log::CreateTextLogger(base::log::kTestManagerLog, sink_, base::log::Level::kDebug);
    // The connectivity password is a known secret that the logging test searches the log for.
    sources_.device = JsonSource(json::parse(
        R"({"id":"dut1","connectivity":{"ip":"10.0.0.5","port":22,"password":"s3cret-pw"}})"));
    sources_.devicePool = JsonSource(json::parse(R"({"id":"pool1"})"));
    // Holds one member of each type: text, text array, integer, fraction, boolean, object, null
    // and mixed array. The last three have no text form and cannot be filled.
    sources_.userData = JsonSource(json::parse(R"({"sdkPath":"/sdk","list":["a","b"],"n":3,"f":0.5,
        "ok":true,"obj":{"k":1},"nul":null,"mixed":["a",1]})"));
    sources_.testData = JsonSource(json::parse(R"({"testArtifactsPath":"/art"})"));
    sources_.config = JsonSource(json::parse(R"({"logLevel":"info"})"));
    sources_.resources = JsonSource(json::parse(R"({"helper":{"id":"r1"}})"));
  }

  std::shared_ptr<base::log::MemorySink> sink_;
  Sources sources_;
};

TEST_F(PlaceholderTest, FillsEveryKind) {
  struct Case {
    const char* in;
    const char* out;
  };
  // Numbers and booleans come out in plain text, as 3, 0.5 and true, and a placeholder repeated in
  // one text is filled at each place.
  const Case cases[] = {
      {"--ip={{device.connectivity.ip}}", "--ip=10.0.0.5"},
      {"{{devicepool.id}}", "pool1"},
      {"{{userData.sdkPath}}/bin:{{userData.sdkPath}}/lib", "/sdk/bin:/sdk/lib"},
      {"{{testData.testArtifactsPath}}", "/art"},
      {"{{config.logLevel}}", "info"},
      {"{{resource.helper.id}}", "r1"},
      {"{{userData.list}}", "a,b"},
      {"{{userData.n}} {{userData.f}} {{userData.ok}}", "3 0.5 true"},
      {"port {{device.connectivity.port}}", "port 22"},
      {"no placeholders", "no placeholders"},
      // A member the device does not have gives the empty text, without error.
      {"[{{device.serial}}]", "[]"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    auto r = UpdatePlaceholders(c.in, sources_);
    EXPECT_TRUE(r.status.has_value()) << r.status.error().message();
    EXPECT_EQ(r.text, c.out);
  }
}

TEST_F(PlaceholderTest, UnfillablePlaceholdersStayAndTheirErrorsAreJoined) {
  // The first two match no kind prefix, one because of the space after "{{" and one because of the
  // capital P. The object member matches a kind, but its value has no text form.
  auto r = UpdatePlaceholders("{{ device.id}} {{devicePool.id}} {{device.id}} {{userData.obj}}", sources_);
  // Only the fillable placeholder changed; the others stay exactly as written.
  EXPECT_EQ(r.text, "{{ device.id}} {{devicePool.id}} dut1 {{userData.obj}}");
  ASSERT_FALSE(r.status.has_value());
  // Messages appear in the order of the placeholders in the text. The last one names the path
  // built from the placeholder, "$" plus the part after the kind word.
  EXPECT_EQ(r.status.error().message(),
            "Unable to replace placeholder with value: {{ device.id}}. "
            "Unable to replace placeholder with value: {{devicePool.id}}. "
            "unexpected type of value of field: $.obj");
}

TEST_F(PlaceholderTest, SourceFailureFailsOnlyItsPlaceholders) {
  // The config source fails on every call.
  sources_.config = []() -> base::Result<json> { return base::Err("json: unsupported value"); };
  sources_.testData = nullptr;  // absent record: reads as null, so the member is simply missing
  auto r = UpdatePlaceholders("{{config.logLevel}}|{{device.id}}|{{testData.x}}", sources_);
  // The config failure leaves its placeholder in place but does not stop the device placeholder
  // from being filled.
  EXPECT_EQ(r.text, "{{config.logLevel}}|dut1|");
  ASSERT_FALSE(r.status.has_value());
  EXPECT_EQ(r.status.error().message(), "json: unsupported value");
  // The source's error is also logged at error level.
  EXPECT_NE(sink_->Text().find("level=error msg=json: unsupported value"), std::string::npos) << sink_->Text();
}

TEST_F(PlaceholderTest, GetValueFromJsonPathTextForms) {
  const json ud = json::parse(R"({"sdkConfiguration":{"version":"2.1","name":"x"},"list":["a","b"],
      "n":3,"obj":{},"nul":null,"mixed":["a",1]})");
  EXPECT_EQ(*GetValueFromJsonPath(ud, "$.sdkConfiguration.version"), "2.1");
  EXPECT_EQ(*GetValueFromJsonPath(ud, "$.list"), "a,b");
  EXPECT_EQ(*GetValueFromJsonPath(ud, "$.n"), "3");
  // A path that finds nothing yields the empty text, not an error.
  EXPECT_EQ(*GetValueFromJsonPath(ud, "$.missing"), "");
  for (const char* p : {"$.obj", "$.nul", "$.mixed"}) {
    auto r = GetValueFromJsonPath(ud, p);
    ASSERT_FALSE(r.has_value()) << p;
    EXPECT_EQ(r.error().message(), std::string("unexpected type of value of field: ") + p);
  }
  EXPECT_NE(sink_->Text().find("msg=value of jsonpath neither slice or string`"), std::string::npos)
      << sink_->Text();
}

TEST_F(PlaceholderTest, LogsPathsButNeverValues) {
  // The second placeholder reads into a text as if it were an object, so it finds nothing and
  // takes the not-found logging path.
  UpdatePlaceholders("{{device.connectivity.password}} {{device.connectivity.password.x}}", sources_);
  EXPECT_TRUE(GetValueFromJsonPath(json::parse(R"({"pin":"4711-secret"})"), "$.pin"));
  const std::string log = sink_->Text();
  // The logged path is the one inside the source, without the kind word.
  EXPECT_NE(log.find("jsonPath=$.connectivity.password"), std::string::npos) << log;
  EXPECT_EQ(log.find("s3cret-pw"), std::string::npos) << log;
  EXPECT_EQ(log.find("4711-secret"), std::string::npos) << log;
}

}  // namespace
}  // namespace placeholder
