/*
 * Tests the Report, SelectGroup and LogMessage states built through Builders. They use a fake
 * reporter that records each step it is asked for and a recorder of the Log events on the bus.
 * Each test gets a fresh context holding an execution id, a suite "DEMO", a config and the fake
 * reporter, and table tests call Fresh for each row so that calls and log lines never carry over.
 */
#include "vetra/states/suite_states.h"

#include <gtest/gtest.h>

#include "base/format.h"
#include "vetra/config/config.h"
#include "vetra/report/reporter.h"
#include "vetra/states/vars.h"
#include "vetra/suite/types.h"
#include "vetra/workflow/context.h"

namespace states {
namespace {

// Keeps the report steps it was asked for; each step can be made to fail.
class FakeReporter : public report::Reporter {
 public:
  // The names of the steps called, in order; any method these states should not call adds
  // "unexpected", so a stray call shows up in the comparison.
  std::vector<std::string> calls;
  // What each step returns; a row sets these before running the state.
  base::Status xml = base::Ok(), cleanup = base::Ok(), cohort = base::Ok();

  base::Status CreateJunitSuiteResultXml() override { return Step("xml", xml); }
  base::Status DeleteIntermediateReports() override { return Step("cleanup", cleanup); }
  base::Status CreateCohortReport(const config::Config&) override { return Step("cohort", cohort); }
  // Fixed text, which the Report state publishes after a newline as "INFO \nTest Summary".
  std::string ReportSummary() override { return "Test Summary"; }

  // Not used by these states.
  base::Status AddJUnitTestResult(const report::JUnitTestCaseResult&, testrun::Testrun&) override { return Unused(); }
  void AddProductFeature(const std::string&, const std::string&, bool, bool, bool) override {
    calls.push_back("unexpected");
  }
  base::Status AddTestResult(testrun::Testrun&) override { return Unused(); }
  report::JUnitTestSuiteResult FinalJunitSuiteResult() override { return {}; }
  base::Result<report::JUnitTestGroupResult> GetJUnitGroupResult(const std::string&) override {
    calls.push_back("unexpected");
    return base::Err("not used");
  }
  report::Product Product() override { return {}; }
  std::optional<report::ProductFeatures> ProductFeatures() override { return std::nullopt; }

 private:
  base::Status Step(const std::string& name, const base::Status& result) {
    calls.push_back(name);
    return result;
  }
  base::Status Unused() {
    calls.push_back("unexpected");
    return base::Err("not used");
  }
};

// Keeps the Log events the states publish, as "LEVEL message".
class LogRecorder : public workflow::Subscriber {
 public:
  std::vector<std::string> lines;
  std::vector<std::vector<workflow::LogField>> fields;
  void Notify(const std::shared_ptr<const workflow::Event>& event) override {
    auto log = std::dynamic_pointer_cast<const workflow::Log>(event);
    // The recorder is subscribed to Log events only, so any other event fails the test.
    ASSERT_TRUE(log);
    // For example, a WARN event with message "hello" is stored as "WARN hello".
    lines.push_back(log->Level + " " + log->Message);
    fields.push_back(log->Fields);
  }
};

// A run's context with the variables these states read, a bus and a reporter.
class SuiteStatesTest : public ::testing::Test {
 protected:
  void SetUp() override { Fresh(); }

  // Replaces the context, bus, recorder and reporter, so a table row starts with nothing recorded.
  void Fresh() {
    ctx_ = std::make_unique<workflow::DefaultContext>();
    bus_ = workflow::NewLocalEventBus();
    logs_ = std::make_shared<LogRecorder>();
    reporter_ = std::make_shared<FakeReporter>();
    ASSERT_TRUE(bus_->Subscribe(workflow::kLogEventType, logs_, true));
    auto suite = std::make_shared<suite::Suite>();
    suite->Id = "DEMO";
    ctx_->Set(kExecutionId, std::string("exec-1"));
    SetSuite(*ctx_, suite);
    ctx_->Set(kConfig, workflow::Value::Object<config::Config>(std::make_shared<config::Config>()));
    ctx_->Set(kReporter, workflow::Value::Object<report::Reporter>(reporter_));
  }

  // Builds a state of the given type from JSON; a failed build is reported with its message and
  // yields null, so callers assert on the result.
  std::shared_ptr<workflow::State> Build(const std::string& type, const std::string& json) {
    auto state = Builders().at(type)->FromJson(json, nullptr);
    EXPECT_TRUE(state) << (state ? "" : state.error().message());
    return state ? *state : nullptr;
  }

  std::unique_ptr<workflow::DefaultContext> ctx_;
  std::shared_ptr<workflow::EventBus> bus_;
  std::shared_ptr<LogRecorder> logs_;
  std::shared_ptr<FakeReporter> reporter_;
};

TEST_F(SuiteStatesTest, ReportWritesTheReportsAndTheCohortReportOnlyForQualification) {
  const base::Status broken = base::Err("disk full");
  struct Row {
    std::string name;
    bool qualification;  // testSuiteCanBeUsedForQualification
    bool someGroups;     // groups chosen on the command line
    base::Status xml, cleanup, cohort;
    std::vector<std::string> calls;
    std::string error;               // the state's error name
    std::vector<std::string> lines;  // the Log events, in order
  } rows[] = {
      {"plain run", false, false, base::Ok(), base::Ok(), base::Ok(), {"xml", "cleanup"}, "", {"INFO \nTest Summary"}},
      {"qualification run", true, false, base::Ok(), base::Ok(), base::Ok(), {"xml", "cleanup", "cohort"}, "",
       {"INFO \nTest Summary"}},
      {"some groups only: no cohort report", true, true, base::Ok(), base::Ok(), base::Ok(), {"xml", "cleanup"}, "",
       {"INFO \nTest Summary"}},
      {"result xml fails: nothing more", true, false, broken, base::Ok(), base::Ok(), {"xml"}, kReportError,
       {"ERROR unable to Create Result Xml"}},
      {"cleanup fails: logged, the run goes on", true, false, base::Ok(), broken, base::Ok(),
       {"xml", "cleanup", "cohort"}, "", {"ERROR unable to delete intermediate reports", "INFO \nTest Summary"}},
      {"cohort report fails", true, false, base::Ok(), base::Ok(), broken, {"xml", "cleanup", "cohort"}, kReportError,
       {"ERROR unable to Generate Nimbus Vetra report"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Fresh();
    reporter_->xml = row.xml;
    reporter_->cleanup = row.cleanup;
    reporter_->cohort = row.cohort;
    ctx_->Set(kCanBeUsedForQualification, row.qualification);
    // Any list of groups on the command line rules out the cohort report, even with the flag set.
    if (row.someGroups) ctx_->Set(kSpecificTestGroups, std::vector<std::string>{"g1"});

    auto state = Build("Report", R"({"Type":"Report","Next":"Done"})");
    ASSERT_TRUE(state);
    auto r = state->Execute(*ctx_, *bus_);
    // Next is taken even when a report step fails, and only Error shows the failure.
    EXPECT_EQ(r.Next, "Done");
    EXPECT_EQ(r.Error, row.error);
    // The calls show which steps ran: a failed XML step stops every later one, but a failed
    // cleanup does not.
    EXPECT_EQ(reporter_->calls, row.calls);
    EXPECT_EQ(logs_->lines, row.lines);
  }
}

TEST_F(SuiteStatesTest, AFailedReportNamesTheSuiteAndTheCause) {
  reporter_->xml = base::Err("disk full");
  // No Type key is needed, because the builder is chosen by the name passed to Build.
  auto r = Build("Report", R"({"Next":"Done"})")->Execute(*ctx_, *bus_);
  EXPECT_EQ(r.Error, kReportError);
  ASSERT_EQ(logs_->fields.size(), 1u);
  std::vector<std::pair<std::string, std::string>> got;
  for (const auto& f : logs_->fields[0]) got.emplace_back(f.Name, f.Value);
  // The fields come in this order, with the error shown by its message.
  EXPECT_EQ(got, (std::vector<std::pair<std::string, std::string>>{
                     {"executionId", "exec-1"}, {"suiteId", "DEMO"}, {"err", "disk full"}}));
}

TEST_F(SuiteStatesTest, SelectGroupMarksEachGroupSelected) {
  // A key in lower case still fills TestGroups.
  auto state = Build("SelectGroup", R"({"Next":"Run","testgroups":["g1","g2"]})");  // keys in any case
  ASSERT_TRUE(state);
  auto r = state->Execute(*ctx_, *bus_);
  EXPECT_EQ(r.Next, "Run");
  EXPECT_TRUE(r.Error.empty());
  EXPECT_EQ(ctx_->Get("g1_selected").AsBool(), true);
  EXPECT_EQ(ctx_->Get("g2_selected").AsBool(), true);
  // A variable that was never set reads as false.
  EXPECT_FALSE(ctx_->Get("g3_selected").AsBool());

  // No groups: nothing is marked, the run goes on.
  auto none = Build("SelectGroup", R"({"Next":"Run"})");
  ASSERT_TRUE(none);
  EXPECT_EQ(none->Execute(*ctx_, *bus_).Next, "Run");
  // SelectGroup publishes nothing, with or without groups.
  EXPECT_TRUE(logs_->lines.empty());
}

TEST_F(SuiteStatesTest, SelectGroupRejectsABadDefinition) {
  // A string in place of a list, a number in the list and malformed JSON each make the build fail.
  for (const char* json : {R"({"Next":"Run","TestGroups":"g1"})", R"({"Next":"Run","TestGroups":[1]})", "{"}) {
    auto state = Builders().at("SelectGroup")->FromJson(json, nullptr);
    EXPECT_FALSE(state) << json;
  }
}

TEST_F(SuiteStatesTest, LogMessagePublishesAtItsLevelInAnyCase) {
  struct Row {
    const char* level;
    std::string line;
  } rows[] = {
      {"info", "INFO hello"},   {"Warn", "WARN hello"}, {"DEBUG", "DEBUG hello"},
      {"error", "ERROR hello"}, {"fatal", "FATAL hello"}, {"panic", "PANIC hello"},
      // An unknown or missing level is reported instead of the message.
      {"trace", "ERROR please specify the logging level for PrintMessage state"},
      {"", "ERROR please specify the logging level for PrintMessage state"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.level);
    Fresh();
    // An empty level becomes "Level":"", which LogMessage treats like an unknown one.
    auto state = Build("LogMessage", base::Sprintf(R"({"Next":"Go","Message":"hello","Level":"%s"})", row.level));
    ASSERT_TRUE(state);
    auto r = state->Execute(*ctx_, *bus_);
    EXPECT_EQ(r.Next, "Go");
    EXPECT_TRUE(r.Error.empty());
    // Each run gives exactly one log line: the message at its level, or the error line in its
    // place.
    EXPECT_EQ(logs_->lines, std::vector<std::string>{row.line});
  }
}

}  // namespace
}  // namespace states
