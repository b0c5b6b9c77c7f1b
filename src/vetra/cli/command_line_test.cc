/*
 * Tests the command-line parser through a helper that captures what
 * ResolveCommandFromCliOrPrintHelp prints. The cases cover run-suite flag values and list
 * splitting, defaults, help and rejection outcomes, the hidden debug command, list-executions and
 * --retry, and the level and metric mappings.
 */
#include "vetra/cli/command_line.h"

#include <gtest/gtest.h>

#include <sstream>

namespace cli {
namespace {

// Runs the parser with a fixed products description and copies the captured out and err text into
// whichever pointers are given.
ResolveOutcome Parse(const std::vector<std::string>& args, std::string* out_text = nullptr,
                     std::string* err_text = nullptr) {
  std::ostringstream out, err;
  auto r = ResolveCommandFromCliOrPrintHelp(args, "Lists the supported product versions", out, err);
  if (out_text) *out_text = out.str();
  if (err_text) *err_text = err.str();
  return r;
}

// Short and long spellings mix: -g A,B and --group-id=C land in one list, -s sets the bool, and -u
// fills upgrade-test-suite.
TEST(CommandLineTest, RunSuiteFlagsAndLists) {
  auto r = Parse({"run-suite", "--suite-id", "DEMO_1.0.0", "-g", "A,B", "--group-id=C", "--test-id", "T1", "-s",
                  "--timeout-multiplier", "2.5", "-u", "Y"});
  ASSERT_TRUE(r.command.has_value());
  EXPECT_EQ(r.command->name, "run-suite");
  EXPECT_EQ(r.command->Text("suite-id"), "DEMO_1.0.0");
  EXPECT_EQ(r.command->List("group-id"), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(r.command->List("test-id"), (std::vector<std::string>{"T1"}));
  EXPECT_TRUE(r.command->Bool("stop-on-first-failure"));
  EXPECT_EQ(r.command->timeoutMultiplier, 2.5);
  EXPECT_EQ(r.command->Text("upgrade-test-suite"), "Y");
}

// Flags that were not given read as their defaults: a multiplier of 1, an empty list and false.
TEST(CommandLineTest, DefaultsWhenFlagsAreAbsent) {
  std::string out, err;
  auto r = Parse({"run-suite"}, &out, &err);
  ASSERT_TRUE(r.command.has_value()) << out << err;
  EXPECT_EQ(r.command->timeoutMultiplier, 1);
  EXPECT_TRUE(r.command->List("group-id").empty());
  EXPECT_FALSE(r.command->Bool("stop-on-first-failure"));
}

// An empty line prints the root help without an error and without the hidden debug command,
// "run-suite help" prints run-suite's own help, and an unknown option or command yields an error.
TEST(CommandLineTest, HelpAndRejection) {
  std::string out, err;
  auto none = Parse({}, &out);
  EXPECT_FALSE(none.command.has_value());
  EXPECT_FALSE(none.error.has_value());
  EXPECT_NE(out.find("run-suite"), std::string::npos);
  EXPECT_EQ(out.find("debug-test-suite"), std::string::npos);  // hidden

  auto help = Parse({"run-suite", "help"}, &out);
  EXPECT_FALSE(help.command.has_value());
  EXPECT_FALSE(help.error.has_value());
  EXPECT_NE(out.find("--stop-on-first-failure"), std::string::npos);

  auto bad = Parse({"version", "--nope"}, &out, &err);
  EXPECT_FALSE(bad.command.has_value());
  EXPECT_TRUE(bad.error.has_value());
  EXPECT_FALSE(err.empty());
  EXPECT_TRUE(Parse({"no-such-command"}).error.has_value());
}

// Commas split values but colons do not, so a:b:c stays one entry, and a repeated --resource
// appends.
TEST(CommandLineTest, HiddenDebugCommandParses) {
  auto r = Parse({"debug-test-suite", "--resource", "r1:alpha,r2:beta", "--resource", "a:b:c", "--port", "1234"});
  ASSERT_TRUE(r.command.has_value());
  EXPECT_EQ(r.command->List("resource"), (std::vector<std::string>{"r1:alpha", "r2:beta", "a:b:c"}));
  EXPECT_EQ(r.command->port, 1234);
}

// --limit defaults to kDefaultExecutionsLimit and rejects negative or non-numeric values; --retry
// combines with --pool-id on run-suite.
TEST(CommandLineTest, HistoryAndRetry) {
  auto list = Parse({"list-executions", "--limit", "5", "--json"});
  ASSERT_TRUE(list.command.has_value());
  EXPECT_EQ(list.command->limit, 5);
  EXPECT_TRUE(list.command->Bool("json"));
  auto defaults = Parse({"list-executions"});
  ASSERT_TRUE(defaults.command.has_value());
  EXPECT_EQ(defaults.command->limit, kDefaultExecutionsLimit);
  EXPECT_FALSE(defaults.command->Bool("json"));
  EXPECT_TRUE(Parse({"list-executions", "--limit", "-1"}).error.has_value());
  EXPECT_TRUE(Parse({"list-executions", "--limit", "x"}).error.has_value());
  EXPECT_EQ(ConsoleLevelFor("list-executions"), base::log::Level::kError);

  auto retry = Parse({"run-suite", "--retry", "abc", "--pool-id", "p2"});
  ASSERT_TRUE(retry.command.has_value());
  EXPECT_EQ(retry.command->Text("retry"), "abc");
  EXPECT_EQ(retry.command->Text("pool-id"), "p2");
}

// Covers each branch of ConsoleLevelFor, including the empty name, and the hyphen replacement in
// PingMetricFor.
TEST(CommandLineTest, LevelsAndMetrics) {
  EXPECT_EQ(ConsoleLevelFor("version"), base::log::Level::kError);
  EXPECT_EQ(ConsoleLevelFor("list-supported-products"), base::log::Level::kWarning);
  EXPECT_EQ(ConsoleLevelFor("run-suite"), base::log::Level::kInfo);
  EXPECT_EQ(ConsoleLevelFor(""), base::log::Level::kFatal);
  EXPECT_EQ(PingMetricFor("list-test-cases"), "cmd_list_test_cases");
}

}  // namespace
}  // namespace cli
