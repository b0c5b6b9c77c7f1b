/*
 * Builds the vetra command table with CLI11, parses one argument list into a ParsedCommand, and
 * prints help or usage errors itself. A Builder binds every option directly to a slot in its
 * ParsedCommand's maps, so parsing fills those maps in place. Each sub-command's parse-complete
 * callback records which command was chosen, and its hidden "help" sub-command throws to request
 * help. ResolveCommandFromCliOrPrintHelp then returns the filled command, nothing after help was
 * shown, or the parser's error. ConsoleLevelFor and PingMetricFor map a chosen command name to its
 * console log level and its metric name.
 */
#include "vetra/cli/command_line.h"

#include <CLI/CLI.hpp>

#include "base/format.h"
#include "vetra/config/build_settings.h"

namespace cli {

// A flag that is unknown, or registered but not given, reads as the empty string, because
// registering it already inserted an empty entry.
std::string ParsedCommand::Text(const std::string& flag) const {
  auto it = text.find(flag);
  return it == text.end() ? "" : it->second;
}
// Returns a copy of the collected values, or an empty vector when the flag is unknown; a
// registered flag that was never given also holds an empty vector.
std::vector<std::string> ParsedCommand::List(const std::string& flag) const {
  auto it = lists.find(flag);
  return it == lists.end() ? std::vector<std::string>{} : it->second;
}
// False both when the flag is missing from the map and when it was registered but not set.
bool ParsedCommand::Bool(const std::string& flag) const {
  auto it = bools.find(flag);
  return it != bools.end() && it->second;
}

namespace {

// Shared by list-groups and list-test-cases, whose --suite-id may be omitted.
constexpr const char* kSuiteIdListHelp = "The ID of the test suite. Required only if multiple test suites exist.";

// Holds the command being built: options write into parsed through references into its maps,
// selected names the sub-command whose parse completed, and help_target is the sub-command whose
// "help" sub-command ran. A flag name used by several sub-commands, such as pool-id, maps to one
// shared slot; at most one sub-command is chosen per line, so the slots don't clash.
struct Builder {
  ParsedCommand parsed;
  std::string selected;
  CLI::App* help_target = nullptr;

  CLI::App* Sub(CLI::App& root, const std::string& name, const std::string& description) {
    CLI::App* sub = root.add_subcommand(name, description);
    sub->set_help_flag("-h,--help", base::Sprintf("Help for %s.", name));
    // With fallthrough off, an option this sub-command doesn't know is not handed to the root and
    // is reported as a parse error, as "version --nope" shows.
    sub->fallthrough(false);
    // "vetra <cmd> help" prints the command's help, like --help.
    CLI::App* help = sub->add_subcommand("help", "Help about the command");
    // An empty group hides this "help" sub-command from the command's help listing.
    help->group("");
    // Throwing CallForHelp aborts the parse; the catch in ResolveCommandFromCliOrPrintHelp reads
    // help_target to know whose help to print.
    help->callback([this, sub] {
      help_target = sub;
      throw CLI::CallForHelp();
    });
    // Runs only for the sub-command actually given on the line, so selected stays empty when the
    // line names none.
    sub->parse_complete_callback([this, name] { selected = name; });
    return sub;
  }
  void Text(CLI::App* app, const std::string& flags, const std::string& name, const std::string& help) {
    // operator[] creates the map entry now, and the option writes into that node later; std::map
    // nodes stay in place as other keys are added, so the binding stays valid.
    app->add_option(flags, parsed.text[name], help);
  }
  void List(CLI::App* app, const std::string& flags, const std::string& name, const std::string& help) {
    // Each occurrence takes one token, split on commas, and repeated occurrences append: "-g A,B
    // --group-id=C" yields A, B, C. Turning off extra args stops a following word from being taken
    // as another value.
    app->add_option(flags, parsed.lists[name], help)->delimiter(',')->type_size(1)->expected(1, CLI::detail::expected_max_vector_size)->allow_extra_args(false);
  }
};

}  // namespace

ResolveOutcome ResolveCommandFromCliOrPrintHelp(const std::vector<std::string>& args,
                                                const std::string& productsDescription, std::ostream& out,
                                                std::ostream& err) {
  Builder b;
  CLI::App root("", "vetra");
  root.set_help_flag("-h,--help", "Help for vetra.");
  // Zero or one sub-command is accepted; an empty line parses and falls through to the root help
  // below.
  root.require_subcommand(0, 1);
  root.footer("Use \"vetra [command] --help\" for more information about a command.");

  CLI::App* run = b.Sub(root, "run-suite", "Runs a suite of tests on a particular pool of devices");
  run->footer(
      "Examples:\n  vetra run-suite --suite-id <suite-id> --pool-id <pool-id-created-before>\n"
      "  vetra run-suite --suite-id <suite-id> --pool-id <pool-id-created-before> --userdata <userdata-file-name>\n");
  b.Text(run, "--suite-id", "suite-id",
         "The ID of the test suite. If not specified, uses the latest test suite under tests folder for execution");
  run->add_flag("-s,--stop-on-first-failure", b.parsed.bools["stop-on-first-failure"],
                "To configure VETRA to stop execution on first failure. This command should be used for debugging "
                "purposes and must be used only when running specific test groups. Do not use this option while "
                "running full test-suite for generation of qualification report.");
  b.Text(run, "--pool-id", "pool-id", "The ID of the device pool. Required only if multiple device pools exist.");
  b.Text(run, "--userdata", "userdata",
         "The userdata file location. Specify this if the test suite being ran needs extra information present in "
         "the userdata file. Omit otherwise.");
  b.List(run, "-g,--group-id", "group-id",
         "The ID of the test group for a specific suite. Required only if you want to run a specific test group. "
         "Flag can be specified multiple times, or groups can be separated by comma (,) to run multiple groups.");
  b.List(run, "--test-id", "test-id",
         "The ID of the test(s) for a specific test group. Required only if you want to run specific test case(s) "
         "for a particular group.");
  b.List(run, "--skip-group-id", "skip-group-id",
         "The ID of a test group to skip. Specifying a group to skip will run all other groups in the suite. Flag "
         "can be specified multiple times, or groups can be separated by comma (,) to run multiple groups.");
  run->add_option("--timeout-multiplier", b.parsed.timeoutMultiplier,
                  "A multiplier that will be applied to all timeouts while running tests. Should be 1.0 or greater.");
  b.Text(run, "-u,--upgrade-test-suite", "upgrade-test-suite",
         "Sets the response for new test suite update prompt (if option not specified and there are new test "
         "suites, will be prompted during execution about download), \"y\" to download and use new test suite, "
         "\"n\" to use existing test suite. This flag is only applicable for Vetra for Tinykern and Vetra for "
         "Fernleaf products.");
  b.Text(run, "--update-managed-policy", "update-managed-policy",
         "Sets the response for update managed policy prompt (if option not specified and policy is not updated, "
         "will be prompted during execution about manually updating), \"y\" to stop and manually update policy, "
         "\"n\" to ignore and continue. This flag is only applicable for Vetra for Tinykern and Vetra for Fernleaf "
         "products.");
  b.Text(run, "--update-vetra", "update-vetra",
         "Sets the response for new VETRA update prompt (if option not specified and there is new VETRA, will be "
         "prompted during execution about download), \"y\" to stop and manually download new VETRA, \"n\" to "
         "ignore and continue. This flag is only applicable for Vetra for Tinykern and Vetra for Fernleaf "
         "products.");
  b.Text(run, "--retry", "retry",
         "The ID of an earlier execution whose failed and errored test cases are run again, with the same test "
         "suite version, device pool and userdata. Can be combined with --pool-id to run them on another pool.");

  CLI::App* cleanup = b.Sub(root, "cleanup",
                            "Deletes the cloud resources and device changes that interrupted executions left behind");
  cleanup->footer(
      "Test cases record what they create before creating it; a run that was killed (or whose clean-up failed) "
      "leaves that record, and its test cases are run again in clean-up mode on the pool's device. run-suite "
      "does this first for its own pool.\n\nExamples:\n  vetra cleanup --pool-id <pool-id>\n"
      "  vetra cleanup --pool-id <pool-id> --execution <execution-id> --userdata <userdata-file-name>\n");
  b.Text(cleanup, "--execution", "execution", "The ID of the execution to clean up. Omit to clean up every one.");
  b.Text(cleanup, "--pool-id", "pool-id", "The ID of the device pool. Required only if multiple device pools exist.");
  b.Text(cleanup, "--suite-id", "suite-id", "The ID of the test suite whose userdata applies; by default the latest.");
  b.Text(cleanup, "--userdata", "userdata", "The userdata file location, as for run-suite.");

  b.Sub(root, "list-suites", "Lists the available suites");
  CLI::App* groups = b.Sub(root, "list-groups", "Lists the groups in given suite");
  b.Text(groups, "--suite-id", "suite-id", kSuiteIdListHelp);
  CLI::App* cases = b.Sub(root, "list-test-cases", "Lists the test cases in given group");
  b.Text(cases, "--suite-id", "suite-id", kSuiteIdListHelp);
  b.Text(cases, "--group-id", "group-id", "The ID of the group. Required only if multiple groups exist.");
  // The version description embeds the product name from build settings, and
  // list-supported-products takes its description from the caller.
  b.Sub(root, "version", base::Sprintf("Shows version of %s", config::kProductName));
  b.Sub(root, "list-supported-products", productsDescription);
  CLI::App* history = b.Sub(root, "list-executions", "Lists past test suite executions, newest first");
  history->add_option("--limit", b.parsed.limit,
                      base::Sprintf("The number of executions to list. 0 lists all of them. Default %d.",
                                    kDefaultExecutionsLimit))
      ->check(CLI::NonNegativeNumber);
  history->add_flag("--json", b.parsed.bools["json"], "Prints the executions as JSON instead of a table.");

  CLI::App* debug = b.Sub(root, "debug-test-suite",
                          "Runs VETRA in test suite debug mode to help with test suite development");
  debug->group("");  // hidden
  debug->footer(
      "This mode starts the VETRA server and then waits for commands from a test suite. The intended use of this "
      "mode is to be able to directly debug test suite code in an IDE.\nFirst run VETRA in this mode, then set up "
      "launch arguments in your IDE for your suite, then launch debugging like normal.\nNote that the semantics of "
      "running in this mode are slightly different from test execution. Run the command to find out more.\n\nThis "
      "mode is useful for test suite development - it doesn't provide more info on why tests have failed, nor can "
      "it be used for qualification.\n\nExamples:\n  debug-test-suite\n  debug-test-suite --pool-id my-pool-id  "
      "--port 1234\n  debug-test-suite --resource resource-id-1:resource-name-1\n  debug-test-suite --resource "
      "resource-id-1:resource-name-1 --resource resource-id-2:resource-name-2\n  debug-test-suite --resource "
      "resource-id-2:resource-name-2a,resource-id-2:resource-name-2b");
  b.Text(debug, "--pool-id", "pool-id",
         "The ID of the device pool to use for the debug session. A device from this pool is chosen as the device "
         "under test for the debug session. If not provided, no device is allocated.");
  b.List(debug, "--resource", "resource",
         "The IDs of and names for global resource devices to use for the debug session. See the examples for the "
         "format to use. Omit for no global resource devices. Can be repeated for multiple resources.");
  b.Text(debug, "--userdata", "userdata",
         "The userdata file to load. Specify this if the test case expects userdata to be present. Omit for no "
         "userdata.");
  // Parsed into the 64-bit portValue and copied into port only after a successful parse.
  debug->add_option("--port", b.parsed.portValue,
                    "The port VETRA should listen on for test suite commands. Omit or choose 0 to have VETRA choose a "
                    "port.");

  // CLI11's parse overload that takes a vector consumes it from the back, so the arguments are
  // handed over in reverse order.
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  ResolveOutcome outcome;
  try {
    root.parse(reversed);
  } catch (const CLI::CallForHelp&) {
    // Help of the command that asked for it.
    CLI::App* target = b.help_target ? b.help_target : &root;
    if (!b.help_target)
      for (CLI::App* sub : root.get_subcommands())
        if (sub->parsed()) target = sub;
    // App::help() would descend into the parsed "help" sub-command; format the target itself.
    out << target->get_formatter()->make_help(target, target == &root ? "vetra" : "vetra " + target->get_name(),
                                              CLI::AppFormatMode::Normal);
    return outcome;
  } catch (const CLI::ParseError& e) {
    err << "Error: " << e.what() << "\n";
    CLI::App* target = &root;
    // Picks the sub-command that was parsed so the usage hint names it, for example "vetra version
    // --help".
    for (CLI::App* sub : root.get_subcommands())
      if (sub->parsed()) target = sub;
    err << "Run '" << (target == &root ? std::string("vetra") : "vetra " + target->get_name()) << " --help' for usage.\n";
    outcome.error = base::Error(e.what());
    return outcome;
  }
  // No sub-command was given: the root help goes to out, and the outcome holds neither a command
  // nor an error.
  if (b.selected.empty()) {
    out << root.help();
    return outcome;
  }
  // The name is filled only after a successful parse, so every returned command carries one.
  b.parsed.name = b.selected;
  // A narrowing copy of the typed port value into the int field used by callers.
  b.parsed.port = static_cast<int>(b.parsed.portValue);
  outcome.command = std::move(b.parsed);
  return outcome;
}

// An empty name means no command was selected and maps to kFatal. Version and the listing commands
// map to kError, list-supported-products to kWarning, and every other command to kInfo.
base::log::Level ConsoleLevelFor(const std::string& command) {
  using base::log::Level;
  if (command.empty()) return Level::kFatal;
  if (command == "version" || command == "list-suites" || command == "list-groups" || command == "list-test-cases" ||
      command == "list-executions")
    return Level::kError;
  if (command == "list-supported-products") return Level::kWarning;
  return Level::kInfo;
}

// Adds the prefix cmd_ and turns each hyphen into an underscore, so "list-test-cases" becomes
// "cmd_list_test_cases".
std::string PingMetricFor(const std::string& command) {
  std::string out = "cmd_";
  for (char c : command) out += c == '-' ? '_' : c;
  return out;
}

}  // namespace cli
