/*
 * Tests the manager end to end: each test registers a document through
 * RegisterStateMachineFromJson, runs it with StartWorkflow, and compares the sequence of TaskIds
 * in the results. The test task builders call hook_ for every Task state, so a test can write to
 * the context, publish logs, change the result, throw or block. Parallel and Map are checked for
 * real concurrency with Rendezvous, which makes every branch wait for the others. Recorder
 * captures Log events and the threads they arrive on. Table-driven tests call SetUp again for each
 * case, so every case gets a fresh manager.
 */
#include "vetra/workflow/manager.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "vetra/workflow/test_states.h"

namespace workflow {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

// The same helper as in the definition tests: Succeed and Fail are added unless given, because
// validation requires Succeed to be reachable.
std::string Doc(const std::string& start, json states, const std::string& comment = "doc") {
  if (!states.contains("Succeed")) states["Succeed"] = {{"Type", "Succeed"}};
  if (!states.contains("Fail")) states["Fail"] = {{"Type", "Fail"}};
  return json{{"Comment", comment}, {"StartAt", start}, {"States", states}}.dump();
}

// Name is the value the test builders pass to hook_, so hooks can tell the states apart.
json Task(const std::string& name, const std::string& next, json extra = json::object()) {
  json t = {{"Type", "Task"}, {"Name", name}, {"Next", next}};
  t.update(extra);
  return t;
}

json With(json a, const json& b) {
  a.update(b);
  return a;
}

// Reduces a run to the ids of the executed states, in execution order.
std::vector<std::string> Path(const std::vector<ExecutionResult>& results) {
  std::vector<std::string> ids;
  for (const auto& r : results) ids.push_back(r.TaskId);
  return ids;
}

// Counts arrivals; Wait returns false instead of hanging when the others never come.
class Rendezvous {
 public:
  // The count of arrivals still expected; once it reaches zero or below, every waiter is released.
  explicit Rendezvous(int n) : left_(n) {}
  // The last arrival wakes everyone. If the others never come, the wait gives up after 20 seconds
  // and returns false, so branches that run one after another show up as misses instead of a hang.
  bool ArriveAndWait() {
    std::unique_lock lock(mu_);
    if (--left_ <= 0) cv_.notify_all();
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return left_ <= 0; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  int left_;
};

// static_cast assumes every event is a Log, which holds because it is only subscribed to LOG.
// Recording the thread id lets tests tell synchronous delivery, on the caller's thread, from
// asynchronous delivery.
class Recorder : public Subscriber {
 public:
  void Notify(const std::shared_ptr<const Event>& event) override {
    std::lock_guard lock(mu_);
    logs_.push_back(*static_cast<const Log*>(event.get()));
    threads_.insert(std::this_thread::get_id());
    cv_.notify_all();
  }
  std::vector<Log> Logs() {
    std::lock_guard lock(mu_);
    return logs_;
  }
  // Used for asynchronous subscribers, whose events may arrive after StartWorkflow has returned.
  bool WaitFor(size_t n) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, std::chrono::seconds(20), [&] { return logs_.size() >= n; });
  }
  std::set<std::thread::id> Threads() {
    std::lock_guard lock(mu_);
    return threads_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Log> logs_;
  std::set<std::thread::id> threads_;
};

class ManagerTest : public ::testing::Test {
 protected:
  // Calling SetUp again replaces mgr_, dropping every registration and bus held by the previous
  // manager.
  void SetUp() override { mgr_ = NewWorkflowManager(testing::TaskBuilders(&hook_)); }

  // Every run registers under "Workflow", so a second Run replaces the definition but keeps the
  // bus.
  std::vector<ExecutionResult> Run(const std::string& doc, Context* ctx = nullptr) {
    auto st = mgr_->RegisterStateMachineFromJson("Workflow", doc);
    EXPECT_TRUE(st.has_value()) << st.error().message();
    return mgr_->StartWorkflow("Workflow", ctx);
  }

  testing::TaskHook hook_;
  std::unique_ptr<Manager> mgr_;
};

// ---- the run loop ----

TEST_F(ManagerTest, CatchRouting) {
  // The entry matches either "Other" or "E1"; only an exact name sends the run to Handle.
  const json catchE1 = {{"Catch", {{{"ErrorEquals", {"Other", "E1"}}, {"Next", "Handle"}}}}};
  struct Case {
    const char* name;
    json a;  // the state A; its Next is B
    std::vector<std::string> path;
  };
  // For example, in "caught error on an ending state goes on", A reports End with Error E1. Catch
  // matches, so caught is true, End is ignored, and the run continues through Handle to Succeed.
  const Case cases[] = {
      {"no error", Task("a", "B"), {"A", "B", "Succeed"}},
      {"caught error goes to the Catch target", With(Task("a", "B", {{"Error", "E1"}}), catchE1),
       {"A", "Handle", "Succeed"}},
      {"uncaught error on a state that does not end is passed over", With(Task("a", "B", {{"Error", "E2"}}), catchE1),
       {"A", "B", "Succeed"}},
      {"error names match exactly", With(Task("a", "B", {{"Error", "e1"}}), catchE1), {"A", "B", "Succeed"}},
      {"uncaught error on an ending state stops the run", With(Task("a", "B", {{"Error", "E2"}, {"End", true}}), catchE1),
       {"A"}},
      {"caught error on an ending state goes on", With(Task("a", "B", {{"Error", "E1"}, {"End", true}}), catchE1),
       {"A", "Handle", "Succeed"}},
      {"first matching entry without Next counts as no match",
       Task("a", "B", {{"Error", "E1"}, {"Catch", {{{"ErrorEquals", {"E1"}}}, {{"ErrorEquals", {"E1"}}, {"Next", "Handle"}}}}}),
       {"A", "B", "Succeed"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    SetUp();
    json handle = Task("h", "Succeed");
    json states = {{"A", c.a}, {"B", Task("b", "Succeed")}, {"Handle", handle}};
    // Handle must be reachable for validation even where A has no Catch.
    states["Entry"] = {{"Type", "Choice"}, {"Default", "A"}, {"Choices", {{{"Expression", "false"}, {"Next", "Handle"}}}}};
    auto results = Run(Doc("Entry", states));
    ASSERT_FALSE(results.empty());
    EXPECT_EQ(results[0].TaskId, "Entry");
    // The Entry result is dropped so that each case's path starts at A.
    results.erase(results.begin());
    EXPECT_EQ(Path(results), c.path);
  }
}

TEST_F(ManagerTest, ResultsCarryIdsTimesAndTheEndingState) {
  // The hook writes "ran_<name>" into the caller's context, which shows that states run on the
  // context passed to StartWorkflow.
  hook_ = [](const std::string& name, Context& ctx, EventBus&, ExecutionResult&) { ctx.Set("ran_" + name, true); };
  DefaultContext ctx;
  auto results = Run(Doc("A", {{"A", Task("a", "Succeed")}}), &ctx);
  ASSERT_THAT(Path(results), ElementsAre("A", "Succeed"));
  EXPECT_TRUE(results[1].End);
  EXPECT_EQ(results[0].Next, "Succeed");
  for (const auto& r : results) EXPECT_LE(r.TimeStart, r.TimeFinished);
  // Results follow execution order, and one state finishes before the next one starts.
  EXPECT_LE(results[0].TimeFinished, results[1].TimeStart);
  EXPECT_EQ(ctx.Get("ran_a").AsBool(), true);
}

TEST_F(ManagerTest, FailStateEndsTheRunNormally) {
  auto results = Run(Doc("C", {{"C", {{"Type", "Choice"}, {"Default", "Fail"},
                                      {"Choices", {{{"Expression", "false"}, {"Next", "Succeed"}}}}}},
                               {"Fail", {{"Type", "Fail"}, {"Error", "Boom"}}}}));
  ASSERT_THAT(Path(results), ElementsAre("C", "Fail"));
  EXPECT_TRUE(results[1].End);
  EXPECT_EQ(results[1].Error, "Boom");
  EXPECT_EQ(results[1].Fail, "");
}

TEST_F(ManagerTest, UnknownStateAtRunTimeEndsWithFail) {
  // The hook sends A to a state that does not exist, which validation cannot catch, so the run
  // ends with a Fail result for that id.
  hook_ = [](const std::string&, Context&, EventBus&, ExecutionResult& r) { r.Next = "Nowhere"; };
  auto results = Run(Doc("A", {{"A", Task("a", "Succeed")}}));
  ASSERT_THAT(Path(results), ElementsAre("A", "Nowhere"));
  EXPECT_EQ(results[1].Fail, "state Nowhere does not exist");
}

TEST_F(ManagerTest, UnregisteredMachineAndValidatorSeam) {
  auto results = mgr_->StartWorkflow("Nothing", nullptr);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0].Fail, "state machine Nothing is not registered");

  ManagerOptions options;
  std::string seen;
  // The validator sees exactly the document text, and its error is returned unchanged; nothing is
  // registered, so a later run reports the id as unregistered.
  options.validator = [&](std::string_view doc) -> base::Status {
    seen = std::string(doc);
    return base::Err("schema says no");
  };
  auto mgr = NewWorkflowManager({}, options);
  const std::string doc = Doc("Succeed", json::object());
  auto st = mgr->RegisterStateMachineFromJson("W", doc);
  ASSERT_FALSE(st.has_value());
  EXPECT_EQ(st.error().message(), "schema says no");
  EXPECT_EQ(seen, doc);
  EXPECT_EQ(mgr->StartWorkflow("W", nullptr)[0].Fail, "state machine W is not registered");
}

// ---- Choice ----

TEST_F(ManagerTest, ChoiceRulesOverContextPaths) {
  struct Case {
    const char* expr;
    bool fallthrough;
    // A null want means the run stops at C, and fail is the exact message expected.
    const char* want;  // "Yes", "No", or nullptr for a run stopped with Fail
    const char* fail = "";
  };
  const Case cases[] = {
      {"{{$.group}} == 'G1'", false, "Yes"},
      {"{{$.group}} != ''", false, "Yes"},
      {"{{$.empty}} != ''", false, "No"},
      {"{{$.count}} == 3", false, "Yes"},
      {"{{$.count}} > 2.5 && {{$.ratio}} == 2.5", false, "Yes"},
      {"{{$.ratio}} < 2", false, "No"},
      {"{{$.flag}}", false, "Yes"},
      {"!{{$.flag}}", false, "No"},
      {"{{$.flag}} == true && {{$.off}} == false", false, "Yes"},
      {"{{$.specificTestGroups[0]}} != ''", false, "Yes"},
      {"{{$.specificTestGroups[0]}} == {{$.group}}", false, "Yes"},
      // Queries that fail: skipped with fall-through, fatal without.
      {"{{$.missing}} != ''", true, "No"},
      {"{{$.missing}} != ''", false, nullptr, "unknown key missing"},
      {"{{$.specificTestGroups[5]}} != ''", false, nullptr, "index 5 out of range (length 1)"},
      {"{{$.specificTestGroups}} != ''", false, nullptr, "Type not supported "},
      // Parse errors: the same.
      {"{{$.count}} + 1 == 4", false, nullptr, "invalid character \"+\" at position 2"},
      {"{{$.quote}} == 'x'", false, nullptr, "unclosed text literal at position 12"},
      {"{{$.count}} + 1 == 4", true, "No"},
      // Evaluation errors and non-boolean results never stop the run.
      {"{{$.group}} < 1", false, "No"},
      {"someName == 1", false, "No"},
      {"{{$.count}}", false, "No"},
  };
  // One context serves every case; each case only reads it, apart from the hook calls.
  DefaultContext ctx;
  ctx.Set("group", "G1");
  ctx.Set("empty", "");
  ctx.Set("count", 3);
  ctx.Set("ratio", 2.5);
  ctx.Set("flag", true);
  ctx.Set("off", false);
  ctx.Set("quote", "it's");
  ctx.Set("specificTestGroups", std::vector<std::string>{"G1"});
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expr);
    // A fresh manager for each case, so every case's registration starts clean.
    SetUp();
    json states = {{"C",
                    {{"Type", "Choice"},
                     {"Choices", {{{"Expression", c.expr}, {"Next", "Yes"}}}},
                     {"Default", "No"},
                     {"FallthroughOnError", c.fallthrough}}},
                   {"Yes", Task("yes", "Succeed")},
                   {"No", Task("no", "Succeed")}};
    // Without fall-through, a failing query or parse stops the run at C with Fail; with it, the
    // rule is skipped and Default "No" is taken.
    auto results = Run(Doc("C", states), &ctx);
    ASSERT_FALSE(results.empty());
    if (c.want) {
      EXPECT_THAT(Path(results), ElementsAre("C", c.want, "Succeed"));
      EXPECT_EQ(results[0].Fail, "");
    } else {
      ASSERT_THAT(Path(results), ElementsAre("C"));
      EXPECT_EQ(results[0].Fail, c.fail);
    }
  }
}

TEST_F(ManagerTest, DefaultMachineChoiceOnSpecificTestGroups) {
  const std::string doc = Doc("START", {{"START",
                                         {{"Type", "Choice"},
                                          {"Choices", {{{"Expression", "{{$.specificTestGroups[0]}} != ''"},
                                                        {"Next", "RUN_SPECIFIC_TESTS"}}}},
                                          {"Default", "RUN_ALL_TESTS"},
                                          {"FallthroughOnError", true}}},
                                        {"RUN_SPECIFIC_TESTS", Task("specific", "Succeed")},
                                        {"RUN_ALL_TESTS", Task("all", "Succeed")}});
  // none has no key, so the query fails and fall-through takes the Default; the empty list fails
  // the same way at index 0.
  DefaultContext none, empty, some;
  empty.Set("specificTestGroups", std::vector<std::string>{});
  some.Set("specificTestGroups", std::vector<std::string>{"GroupA"});
  EXPECT_EQ(Run(doc, &none)[1].TaskId, "RUN_ALL_TESTS");
  EXPECT_EQ(Run(doc, &empty)[1].TaskId, "RUN_ALL_TESTS");
  EXPECT_EQ(Run(doc, &some)[1].TaskId, "RUN_SPECIFIC_TESTS");
  EXPECT_EQ(Run(doc, nullptr)[1].TaskId, "RUN_ALL_TESTS");  // a null context is a fresh empty one
}

// Under FallthroughOnError, each of the four rules fails differently (missing key, parse error,
// bad comparison, non-boolean result), publishes one DEBUG log, and the Default is taken.
TEST_F(ManagerTest, ChoicePublishesDebugEvents) {
  auto rec = std::make_shared<Recorder>();
  DefaultContext ctx;
  ctx.Set("count", 3);
  ctx.Set("name", "x");
  auto doc = Doc("C", {{"C",
                        {{"Type", "Choice"},
                         {"FallthroughOnError", true},
                         {"Default", "Succeed"},
                         {"Choices",
                          {{{"Expression", "{{$.missing}} == 1"}, {"Next", "Succeed"}},
                           {{"Expression", "{{$.name}} ==="}, {"Next", "Succeed"}},
                           {{"Expression", "{{$.name}} < 1"}, {"Next", "Succeed"}},
                           {{"Expression", "{{$.count}}"}, {"Next", "Succeed"}}}}}}});
  ASSERT_TRUE(mgr_->RegisterStateMachineFromJson("Workflow", doc).has_value());
  // A synchronous subscription delivers on the running thread, so all four logs are recorded
  // before StartWorkflow returns.
  ASSERT_TRUE(mgr_->Subscribe(rec, "Workflow", "LOG", true).has_value());
  mgr_->StartWorkflow("Workflow", &ctx);
  auto logs = rec->Logs();
  ASSERT_EQ(logs.size(), 4u);
  for (const auto& l : logs) EXPECT_EQ(l.Level, "DEBUG");
  EXPECT_EQ(logs[0].Message, "invalid jsonpath query choice state: [{{$.missing}} $.missing]");
  ASSERT_EQ(logs[0].Fields.size(), 2u);
  EXPECT_EQ(logs[0].Fields[0].Name, "ExpressionRule");
  // The field value is the rule's default text form: its Expression followed by its Next, in
  // braces.
  EXPECT_EQ(logs[0].Fields[0].Value, "{{{$.missing}} == 1 Succeed}");
  EXPECT_EQ(logs[0].Fields[1].Name, "Error");
  EXPECT_EQ(logs[0].Fields[1].Value, "unknown key missing");
  EXPECT_EQ(logs[1].Message, "invalid expression on choice state: 'x' ===");
  EXPECT_EQ(logs[2].Message, "cannot compare string with number using '<'");
  EXPECT_EQ(logs[3].Message, "Expression in choice state is not a boolean expression: 3");
  ASSERT_EQ(logs[3].Fields.size(), 2u);
  EXPECT_EQ(logs[3].Fields[0].Name, "Expression");
  EXPECT_EQ(logs[3].Fields[0].Value, "{{$.count}}");
  EXPECT_EQ(logs[3].Fields[1].Name, "Result");
  EXPECT_EQ(logs[3].Fields[1].Value, "3");
}

// ---- Parallel and Map ----

json Branch(const std::string& comment, json states) { return json::parse(Doc("Start", std::move(states), comment)); }

// Rendezvous(3) lets no hook leave until all three branches are inside it, so any run one after
// another would count a miss.
TEST_F(ManagerTest, ParallelBranchesRunAtTheSameTime) {
  Rendezvous meet(3);
  std::atomic<int> missed{0};
  std::mutex mu;
  std::set<std::thread::id> threads;
  hook_ = [&](const std::string& name, Context& ctx, EventBus&, ExecutionResult&) {
    {
      std::lock_guard lock(mu);
      threads.insert(std::this_thread::get_id());
    }
    // Every branch must be inside its state before any of them may leave it.
    if (!meet.ArriveAndWait()) ++missed;
    ctx.Set("done_" + name, true);
  };
  json parallel = {{"Type", "Parallel"},
                   {"Next", "Succeed"},
                   {"Branches",
                    {Branch("b1", {{"Start", Task("one", "Succeed")}}), Branch("b2", {{"Start", Task("two", "Succeed")}}),
                     Branch("b3", {{"Start", Task("three", "Succeed")}})}}};
  DefaultContext ctx;
  auto results = Run(Doc("P", {{"P", parallel}}), &ctx);
  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(threads.size(), 3u);
  // The caller's thread is not among the branch threads.
  EXPECT_NE(threads.count(std::this_thread::get_id()), 1u);
  ASSERT_THAT(Path(results), ElementsAre("P", "Succeed"));
  const ExecutionResult& p = results[0];
  EXPECT_EQ(p.Next, "Succeed");
  // Results holds one result list per branch, each going Start then Succeed.
  ASSERT_EQ(p.Results.size(), 3u);
  std::set<std::string> firsts;
  for (const auto& list : p.Results) {
    ASSERT_EQ(list.size(), 2u);
    firsts.insert(list[0].TaskId);
    EXPECT_EQ(list[1].TaskId, "Succeed");
  }
  EXPECT_EQ(firsts, std::set<std::string>{"Start"});
  // The branches write into the caller's context, so their writes are visible here once the
  // parallel state returns.
  for (const char* n : {"done_one", "done_two", "done_three"}) EXPECT_EQ(ctx.Get(n).AsBool(), true) << n;
}

TEST_F(ManagerTest, FailingBranchPropagates) {
  hook_ = [](const std::string&, Context&, EventBus&, ExecutionResult&) {};
  // One branch ends on an uncaught error; the parallel state takes it and its Catch routes it.
  json failing = Branch("bad", {{"Start", Task("bad", "Succeed", {{"Error", "RunTaskError"}, {"End", true}})}});
  json fine = Branch("good", {{"Start", Task("good", "Succeed")}});
  json parallel = {{"Type", "Parallel"},
                   {"Next", "Succeed"},
                   {"Branches", {fine, failing}},
                   {"Catch", {{{"ErrorEquals", {"RunTaskError"}}, {"Next", "Handle"}}}}};
  auto results = Run(Doc("P", {{"P", parallel}, {"Handle", Task("h", "Succeed")}}));
  ASSERT_THAT(Path(results), ElementsAre("P", "Handle", "Succeed"));
  EXPECT_EQ(results[0].Error, "RunTaskError");
  EXPECT_EQ(results[0].Fail, "");

  // A branch stopped by a failing choice stops the enclosing run.
  SetUp();
  // The missing key without fall-through stops this branch with Fail; the parallel state takes the
  // message as its own Fail, and the run stops at P.
  json stopped = Branch("stop", {{"Start",
                                  {{"Type", "Choice"},
                                   {"Default", "Succeed"},
                                   {"Choices", {{{"Expression", "{{$.missing}} == 1"}, {"Next", "Succeed"}}}}}}});
  parallel["Branches"] = {fine, stopped};
  results = Run(Doc("P", {{"P", parallel}, {"Handle", Task("h", "Succeed")}}));
  ASSERT_THAT(Path(results), ElementsAre("P"));
  EXPECT_EQ(results[0].Fail, "unknown key missing");

  // A branch that reaches its own Fail state does not fail the parallel state.
  SetUp();
  // Choice "false" sends this branch to its Fail state, which ends the branch normally, so P shows
  // no error and the run goes on.
  json at_fail = Branch("fails", {{"Start",
                                   {{"Type", "Choice"},
                                    {"Default", "Fail"},
                                    {"Choices", {{{"Expression", "false"}, {"Next", "Succeed"}}}}}}});
  parallel["Branches"] = {at_fail, fine};
  results = Run(Doc("P", {{"P", parallel}, {"Handle", Task("h", "Succeed")}}));
  ASSERT_THAT(Path(results), ElementsAre("P", "Succeed"));
  EXPECT_EQ(results[0].Error, "");
}

TEST_F(ManagerTest, PanicInBranchIsRaisedOnTheCallerAfterAllBranches) {
  std::atomic<bool> other_finished{false};
  hook_ = [&](const std::string& name, Context&, EventBus&, ExecutionResult&) {
    // A Panic thrown in one branch does not cut the other short; it is rethrown on the caller only
    // after every branch has finished.
    if (name == "boom") throw base::Panic::Text("missing variable");
    other_finished = true;
  };
  json parallel = {{"Type", "Parallel"},
                   {"Next", "Succeed"},
                   {"Branches",
                    {Branch("a", {{"Start", Task("boom", "Succeed")}}), Branch("b", {{"Start", Task("fine", "Succeed")}})}}};
  ASSERT_TRUE(mgr_->RegisterStateMachineFromJson("Workflow", Doc("P", {{"P", parallel}})).has_value());
  EXPECT_THROW(mgr_->StartWorkflow("Workflow", nullptr), base::Panic);
  EXPECT_TRUE(other_finished.load());
}

TEST_F(ManagerTest, MapRunsTheBranchPerElement) {
  std::mutex mu;
  std::multiset<std::string> seen;
  Rendezvous meet(3);
  std::atomic<int> missed{0};
  // Each element runs the branch with the element bound to "item"; non-string elements are turned
  // into text, so 2 becomes "2" and true becomes "true".
  hook_ = [&](const std::string&, Context& ctx, EventBus&, ExecutionResult&) {
    Value v = ctx.Get("item");
    std::string text = v.AsString() ? *v.AsString() : ctx.ConvertToString(v).value_or("?");
    {
      std::lock_guard lock(mu);
      seen.insert(text);
    }
    if (!meet.ArriveAndWait()) ++missed;
  };
  json map = {{"Type", "Map"},
              {"Next", "Succeed"},
              {"ForEach", "$.items"},
              {"Variable", "item"},
              {"Branch", Branch("each", {{"Start", Task("each", "Succeed")}})}};
  DefaultContext ctx;
  // Three elements, and Rendezvous(3) requires their branch runs to overlap.
  ctx.Set("items", Value::FromJson(json::array({"a", 2, true})));
  auto results = Run(Doc("M", {{"M", map}}), &ctx);
  ASSERT_THAT(Path(results), ElementsAre("M", "Succeed"));
  EXPECT_EQ(results[0].Results.size(), 3u);
  EXPECT_EQ(missed.load(), 0);
  EXPECT_EQ(seen, (std::multiset<std::string>{"a", "2", "true"}));

  // A literal array works as well; anything else is an error and no branch runs.
  SetUp();
  seen.clear();
  hook_ = [&](const std::string&, Context& ctx, EventBus&, ExecutionResult&) {
    std::lock_guard lock(mu);
    seen.insert(ctx.Get("item").AsString().value_or("?"));
  };
  // ForEach may also be a JSON array written as text, with its elements bound to "item" one by
  // one.
  map["ForEach"] = R"(["x","y"])";
  results = Run(Doc("M", {{"M", map}}), &ctx);
  EXPECT_EQ(seen, (std::multiset<std::string>{"x", "y"}));
  SetUp();
  seen.clear();
  // A path that resolves to nothing sets Error on M without Fail or End, so no branch runs and the
  // run follows Next to Succeed.
  map["ForEach"] = "$.nothing";
  results = Run(Doc("M", {{"M", map}}), &ctx);
  ASSERT_THAT(Path(results), ElementsAre("M", "Succeed"));
  EXPECT_EQ(results[0].Error, "expression does nor evaluate to an array");
  EXPECT_TRUE(results[0].Results.empty());
  EXPECT_TRUE(seen.empty());
}

// ---- events ----

TEST_F(ManagerTest, EventSubscriptions) {
  hook_ = [](const std::string& name, Context&, EventBus& bus, ExecutionResult&) {
    // Each Task publishes one INFO log; the field value 2 is stored in its text form "2".
    PublishLog(bus, "INFO", "ran " + name, {{"executionId", "e1"}, {"count", 2}});
  };
  auto doc = Doc("A", {{"A", Task("a", "B")}, {"B", Task("b", "Succeed")}});
  auto sync = std::make_shared<Recorder>();
  auto async = std::make_shared<Recorder>();
  // Subscribing fails before registration, because no event bus exists for the id yet.
  EXPECT_FALSE(mgr_->Subscribe(sync, "Workflow", "LOG", true).has_value());  // not registered yet
  ASSERT_TRUE(mgr_->RegisterStateMachineFromJson("Workflow", doc).has_value());
  // The bus accepts only event types it knows, so the misspelled type is refused.
  auto bad = mgr_->Subscribe(sync, "Workflow", "LGO", true);
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message(), "unknown event type \"LGO\"");
  ASSERT_TRUE(mgr_->Subscribe(sync, "Workflow", "LOG", true).has_value());
  ASSERT_TRUE(mgr_->Subscribe(async, "Workflow", kLogEventType, false).has_value());
  // Registering again keeps the bus and its subscribers.
  ASSERT_TRUE(mgr_->RegisterStateMachineFromJson("Workflow", doc).has_value());

  mgr_->StartWorkflow("Workflow", nullptr);
  auto logs = sync->Logs();
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0].Message, "ran a");
  EXPECT_EQ(logs[1].Message, "ran b");
  EXPECT_EQ(logs[0].Fields[1].Value, "2");
  // A synchronous subscriber is notified on the thread that runs the machine.
  EXPECT_EQ(sync->Threads(), std::set<std::thread::id>{std::this_thread::get_id()});

  // Asynchronous delivery happens on separate threads in no fixed order, hence the wait and the
  // unordered match.
  ASSERT_TRUE(async->WaitFor(2));
  std::vector<std::string> messages;
  for (const auto& l : async->Logs()) messages.push_back(l.Message);
  EXPECT_THAT(messages, UnorderedElementsAre("ran a", "ran b"));
  EXPECT_EQ(async->Threads().count(std::this_thread::get_id()), 0u);
}

}  // namespace
}  // namespace workflow
