/*
 * Tests how state machine documents are parsed and validated by StateMachineDefinitionFromJSON,
 * using a factory from NewStateFactory plus the test task builders. Doc wraps a map of states into
 * a full document and adds the terminal Succeed and Fail states. Task builds a Task state whose
 * extra keys are merged in. The fixture's Parse gives the builders pointers to hook_ and built_,
 * and ExpectError demands a failure with an exact message. The cases cover missing targets, loops
 * and unreachable states, decode errors, build order, ignored Catch entries, and custom builders
 * that replace engine ones.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "vetra/workflow/manager.h"
#include "vetra/workflow/state.h"
#include "vetra/workflow/states.h"
#include "vetra/workflow/test_states.h"

namespace workflow {
namespace {

using nlohmann::json;

// The two terminal states that Doc merges into every document, so each test only spells out the
// states it is about.
const json kTerminal = {{"Succeed", {{"Type", "Succeed"}}}, {"Fail", {{"Type", "Fail"}}}};

// A document with the given states plus Succeed and Fail.
std::string Doc(const std::string& start, json states, const std::string& comment = "doc") {
  // Only absent keys are filled in, so a test that supplies its own Succeed or Fail keeps that
  // version.
  for (const auto& [k, v] : kTerminal.items())
    if (!states.contains(k)) states[k] = v;
  return json{{"Comment", comment}, {"StartAt", start}, {"States", states}}.dump();
}

// The extra keys are applied with update, so an extra Next or Type replaces the default one rather
// than being added beside it.
json Task(const std::string& next, json extra = json::object()) {
  json t = {{"Type", "Task"}, {"Next", next}};
  t.update(extra);
  return t;
}

class DefinitionTest : public ::testing::Test {
 protected:
  // The test builders receive &built_, so a test can check afterwards which states were built and
  // in what order.
  base::Result<StateMachineDefinition> Parse(const std::string& doc) {
    return StateMachineDefinitionFromJSON(doc, NewStateFactory(testing::TaskBuilders(&hook_, &built_)));
  }

  // ASSERT_FALSE returns from this helper only, so an unexpected success skips the message check
  // instead of dereferencing an error that does not exist.
  void ExpectError(const std::string& doc, const std::string& want) {
    auto def = Parse(doc);
    ASSERT_FALSE(def.has_value()) << doc;
    EXPECT_EQ(def.error().message(), want);
  }

  testing::TaskHook hook_;
  std::vector<std::string> built_;
};

// The quoted name in the prefix is the document's Comment, which Doc sets to "doc" by default.
TEST_F(DefinitionTest, ValidationMessages) {
  const std::string prefix = "the following issues were found with state machine 'doc': ";
  // The start state does not exist (the unreachable Succeed is not looked at then).
  ExpectError(Doc("Nope", json::object()), prefix + "the following states don't exist: 'Nope' (referenced by the start state)");
  // Missing targets with all their referrers, Catch targets included.
  ExpectError(Doc("A", {{"A", Task("X", {{"Catch", {{{"ErrorEquals", {"E"}}, {"Next", "Y"}}}}})},
                        {"B", Task("X")}}),
              prefix + "the following states don't exist: 'Y' (referenced by A), 'X' (referenced by A, B)");
  // A loop that is only taken on error is still a loop.
  ExpectError(Doc("A", {{"A", Task("B")},
                        {"B", Task("Succeed", {{"Catch", {{{"ErrorEquals", {"RunTaskError"}}, {"Next", "A"}}}}})}}),
              prefix + "found potential infinite loop: A -> B -> A");
  // Because the loop B -> C never leaves, Succeed cannot be reached either, and both issues appear
  // in one message joined by ", ".
  ExpectError(Doc("A", {{"A", Task("B")}, {"B", Task("C")}, {"C", Task("B")}}),
              prefix + "found potential infinite loop: B -> C -> B, found unreachable states: Succeed");
  // Succeed must be reachable.
  ExpectError(Doc("A", {{"A", Task("Fail")}}), prefix + "found unreachable states: Succeed");
  // A goes straight to Succeed, so Y and Z are never entered: Y -> Z does not make Z reachable,
  // because nothing reaches Y.
  ExpectError(Doc("A", {{"A", Task("Succeed")}, {"Z", Task("Succeed")}, {"Y", Task("Z")}}),
              prefix + "found unreachable states: Y, Z");
  // A choice leads to its Default and every rule's Next.
  ExpectError(Doc("C", {{"C",
                         {{"Type", "Choice"},
                          {"Default", "Succeed"},
                          {"Choices", {{{"Expression", "true"}, {"Next", "Gone"}}}}}}}),
              prefix + "the following states don't exist: 'Gone' (referenced by C)");
}

// The Catch edge A -> B is not a loop, because B only leads on to Succeed; Fail is unreachable
// here, and that is accepted.
TEST_F(DefinitionTest, AcceptsAcyclicMachinesWithUnreachableFail) {
  auto def = Parse(Doc("A", {{"A", Task("B", {{"Catch", {{{"ErrorEquals", {"E"}}, {"Next", "B"}}}}})},
                             {"B", Task("Succeed")}}));
  ASSERT_TRUE(def.has_value()) << def.error().message();
  EXPECT_EQ(def->Comment, "doc");
  EXPECT_EQ(def->StartAt, "A");
  ASSERT_EQ(def->States.at("A").Catch.size(), 1u);
  EXPECT_EQ(def->States.at("A").Catch[0].ErrorEquals, std::vector<std::string>{"E"});
  EXPECT_EQ(def->States.at("A").Catch[0].Next, "B");
}

// nlohmann::json keeps object keys in sorted byte order, so uppercase "C" comes before "a" and
// "b", and the builders see C, a, b whatever order the document lists them in.
TEST_F(DefinitionTest, StatesAreBuiltInSortedIdOrder) {
  auto def = Parse(Doc("b", {{"b", Task("a", {{"Name", "b"}})},
                             {"a", Task("C", {{"Name", "a"}})},
                             {"C", Task("Succeed", {{"Name", "C"}})}}));
  ASSERT_TRUE(def.has_value()) << def.error().message();
  EXPECT_EQ(built_, (std::vector<std::string>{"C", "a", "b"}));
}

TEST_F(DefinitionTest, ParseErrors) {
  ExpectError(R"({"Comment":"x","States":{}})", "field StartAt is required");
  // A null or absent States gives only the bare decode message, with no detail appended.
  ExpectError(R"({"Comment":"x","StartAt":"A","States":null})", "failed to decode StateMachineDefinition");
  ExpectError(R"({"Comment":"x","StartAt":"A"})", "failed to decode StateMachineDefinition");
  auto bad = Parse("{not json");
  ASSERT_FALSE(bad.has_value());
  // rfind with position 0 returns 0 only when the message starts with the prefix; whatever detail
  // follows is not checked.
  EXPECT_EQ(bad.error().message().rfind("failed to decode StateMachineDefinition: ", 0), 0u) << bad.error().message();
  bad = Parse(R"({"StartAt":5,"States":{}})");
  ASSERT_FALSE(bad.has_value());
  EXPECT_EQ(bad.error().message().rfind("failed to decode StateMachineDefinition: ", 0), 0u) << bad.error().message();

  // The Type names a builder the factory does not have, and the state's other fields are never
  // looked at.
  ExpectError(Doc("A", {{"A", {{"Type", "Bogus"}, {"Next", "Succeed"}}}}), "could not find builder for the state: Bogus");
  ExpectError(Doc("A", {{"A", {{"Type", "Choice"}, {"Default", "Succeed"}, {"Choices", {{{"Next", "Succeed"}}}}}}}),
              "invalid rule in the choice state");
  ExpectError(Doc("A", {{"A", {{"Type", "Choice"}, {"Default", 5}, {"Choices", json::array()}}}}),
              "json: cannot unmarshal number into field Default of type string");
  // A branch is validated as a whole machine and its error is returned as it is.
  ExpectError(Doc("P", {{"P", {{"Type", "Parallel"},
                               {"Next", "Succeed"},
                               {"Branches", {json::parse(Doc("Missing", json::object(), "branch"))}}}}}),
              "the following issues were found with state machine 'branch': the following states don't exist: "
              "'Missing' (referenced by the start state)");
  // A Map without Branch fails, and so does a Branch that is not a complete document.
  ExpectError(Doc("M", {{"M", {{"Type", "Map"}, {"Next", "Succeed"}}}}), "map state must have a branch defined");
  ExpectError(Doc("M", {{"M", {{"Type", "Map"}, {"Next", "Succeed"}, {"Branch", {{"StartAt", "Nope"}}}}}}),
              "map branch definition is incorrect");
}

// An ErrorEquals that is not a list makes the Catch entry fail to decode; the entry is then
// dropped, so its missing target Nowhere is not reported.
TEST_F(DefinitionTest, CatchThatDoesNotDecodeIsIgnored) {
  auto def = Parse(Doc("A", {{"A", Task("Succeed", {{"Catch", {{{"ErrorEquals", "notalist"}, {"Next", "Nowhere"}}}}})}}));
  ASSERT_TRUE(def.has_value()) << def.error().message();
  EXPECT_TRUE(def->States.at("A").Catch.empty());
}

// The custom Succeed builder replaces the engine's, while Choice, Map and the other engine types
// stay available.
TEST_F(DefinitionTest, CustomBuildersReplaceEngineBuilders) {
  int built = 0;
  StateBuilders custom = {{"Succeed", NewFuncBuilder([&](std::string_view, const std::shared_ptr<const StateFactory>&)
                                                         -> base::Result<std::shared_ptr<State>> {
                             ++built;
                             return std::make_shared<SucceedState>();
                           })}};
  auto factory = NewStateFactory(custom);
  EXPECT_TRUE(factory->Builders().contains("Choice"));
  EXPECT_TRUE(factory->Builders().contains("Map"));
  auto def = StateMachineDefinitionFromJSON(Doc("Succeed", json::object()), factory);
  ASSERT_TRUE(def.has_value()) << def.error().message();
  // The document's single Succeed state goes through the custom builder exactly once; Fail still
  // uses the engine builder.
  EXPECT_EQ(built, 1);
}

}  // namespace
}  // namespace workflow
