/*
 * Exercises a FlagSet only through its public calls. Each case builds a fresh set with the same
 * three flags, parses one argument list, and then checks the bound values, the leftover arguments
 * and whatever was written to the redirected output. The tables fix the accepted spellings, the
 * exact error and usage texts, how help is handled, which flags count as set, and how the two
 * error-handling modes end parsing. Output appears only when parsing fails or help is requested,
 * so a successful parse must leave the captured stream empty.
 */
#include "util/flags.h"

#include <gtest/gtest.h>

#include <sstream>

namespace util {
namespace {

// One parse captured: the status, each flag's value read back after Parse, the arguments left
// over, and everything the set printed.
struct Parsed {
  base::Status status;
  std::string s;
  bool b = false;
  int64_t n = 0;
  std::vector<std::string> rest;
  std::string output;
};

// A new FlagSet per call keeps the cases independent, because defining the same name twice on one
// set panics. The pointers returned by String, Bool and Int are read only after Parse, since Parse
// writes the parsed values through them.
Parsed ParseWith(const std::vector<std::string>& args) {
  FlagSet fs("prog", ErrorHandling::kContinueOnError);
  std::ostringstream out;
  fs.SetOutput(&out);
  std::string* s = fs.String("test", "dflt", "flag to pass test in");
  bool* b = fs.Bool("v", false, "verbose");
  int64_t* n = fs.Int("count", 3, "how many");
  Parsed p;
  p.status = fs.Parse(args);
  p.s = *s;
  p.b = *b;
  p.n = *n;
  p.rest = fs.Args();
  p.output = out.str();
  return p;
}

TEST(FlagSetTest, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    std::string s;
    bool b;
    int64_t n;
    std::vector<std::string> rest;
  };
  // Each row gives the arguments, then the expected -test, -v and -count values and the leftovers.
  // For example, {"-v", "-count", "0x10"} sets -v with no value and reads 0x10 as 16, so integer
  // flags take base prefixes. "1_000" gives 1000 because underscores between digits are allowed.
  const Case cases[] = {
      {{}, "dflt", false, 3, {}},
      {{"-test", "abc"}, "abc", false, 3, {}},
      {{"-test=abc"}, "abc", false, 3, {}},
      {{"--test", "abc"}, "abc", false, 3, {}},
      {{"--test=a=b"}, "a=b", false, 3, {}},
      {{"-test="}, "", false, 3, {}},
      {{"-test", "-v"}, "-v", false, 3, {}},  // a value may look like a flag
      {{"-v", "-count", "0x10"}, "dflt", true, 16, {}},
      {{"-v=false", "-count=-7"}, "dflt", false, -7, {}},
      {{"-count", "1_000"}, "dflt", false, 1000, {}},
      // Parsing stops at the first non-flag; a boolean never takes the next argument.
      {{"-v", "false", "-test", "x"}, "dflt", true, 3, {"false", "-test", "x"}},
      {{"pos", "-v"}, "dflt", false, 3, {"pos", "-v"}},
      {{"-", "-v"}, "dflt", false, 3, {"-", "-v"}},
      {{"--", "-v"}, "dflt", false, 3, {"-v"}},
      {{"-test", "a", "-test", "b"}, "b", false, 3, {}},
  };
  // PrintToString renders the argument vector, so a failing row can be found by its input.
  for (const auto& c : cases) {
    std::string label = ::testing::PrintToString(c.args);
    Parsed p = ParseWith(c.args);
    // ASSERT ends the test at the first failed parse, because the remaining checks would only read
    // values left from a failure.
    ASSERT_TRUE(p.status) << label << ": " << p.status.error().message();
    EXPECT_EQ(p.s, c.s) << label;
    EXPECT_EQ(p.b, c.b) << label;
    EXPECT_EQ(p.n, c.n) << label;
    EXPECT_EQ(p.rest, c.rest) << label;
    EXPECT_EQ(p.output, "") << label;
  }
}

TEST(FlagSetTest, ErrorsPrintMessageThenUsage) {
  // The expected usage lists flags sorted by name, not in the order they were defined. A boolean
  // has its usage on the same line after a tab; other kinds show their type and then the usage on
  // an indented line, with the default appended.
  const std::string usage =
      "Usage of prog:\n"
      "  -count int\n"
      "    \thow many (default 3)\n"
      "  -test string\n"
      "    \tflag to pass test in (default \"dflt\")\n"
      "  -v\tverbose\n";
  struct Case {
    std::vector<std::string> args;
    std::string message;
  };
  // Each failing input yields its message both as the status error and as the first printed line,
  // followed by the full usage. "--nope=1" is reported with one dash and without its value. "---v"
  // and "-=x" are rejected as bad syntax rather than as unknown names.
  const Case cases[] = {
      {{"-nope"}, "flag provided but not defined: -nope"},
      {{"--nope=1"}, "flag provided but not defined: -nope"},
      {{"-test"}, "flag needs an argument: -test"},
      {{"-count", "abc"}, "invalid value \"abc\" for flag -count: parse error"},
      {{"-count=99999999999999999999"}, "invalid value \"99999999999999999999\" for flag -count: value out of range"},
      {{"-v=maybe"}, "invalid boolean value \"maybe\" for -v: parse error"},
      {{"---v"}, "bad flag syntax: ---v"},
      {{"-=x"}, "bad flag syntax: -=x"},
  };
  for (const auto& c : cases) {
    Parsed p = ParseWith(c.args);
    ASSERT_FALSE(p.status) << c.message;
    EXPECT_EQ(p.status.error().message(), c.message);
    EXPECT_EQ(p.output, c.message + "\n" + usage);
  }
}

TEST(FlagSetTest, HelpPrintsUsageOnly) {
  // Every help spelling fails with the dedicated help error and prints the usage. A -v after it
  // stays false, which shows that parsing stops at the help request.
  for (const char* arg : {"-h", "-help", "--help"}) {
    Parsed p = ParseWith({arg, "-v"});
    ASSERT_FALSE(p.status);
    EXPECT_TRUE(IsErrHelp(p.status.error()));
    // rfind starting at position 0 acts as a starts-with check on the printed usage.
    EXPECT_EQ(p.output.rfind("Usage of prog:\n  -count int\n", 0), 0u) << p.output;
    EXPECT_FALSE(p.b) << "flags after a help request are not parsed";
  }
  // A program that defines -h gets it like any other flag.
  FlagSet fs("prog", ErrorHandling::kContinueOnError);
  bool* h = fs.Bool("h", false, "hosts");
  ASSERT_TRUE(fs.Parse({"-h"}));
  EXPECT_TRUE(*h);
}

TEST(FlagSetTest, UsageTextDetails) {
  // An empty program name gives the bare "Usage:" heading.
  FlagSet fs("", ErrorHandling::kContinueOnError);
  std::ostringstream out;
  fs.SetOutput(&out);
  std::string bound = "unchanged";
  // A back-quoted word in the usage replaces the type name on the flag line and loses its quotes.
  // Each line of a multi-line usage gets its own indent. StringVar stores the default into the
  // bound variable at once, as the check below shows.
  fs.StringVar(&bound, "userdata-configfile", "../x.json", "path to `file` with\ntwo lines");
  // Empty-string and zero defaults are left out of the usage text, while a true boolean default is
  // shown.
  fs.String("empty", "", "no default shown");
  fs.Bool("on", true, "defaults to true");
  fs.Int("zero", 0, "no default shown");
  EXPECT_EQ(bound, "../x.json");
  fs.Usage();
  EXPECT_EQ(out.str(),
            "Usage:\n"
            "  -empty string\n"
            "    \tno default shown\n"
            "  -on\n"
            "    \tdefaults to true (default true)\n"
            "  -userdata-configfile file\n"
            "    \tpath to file with\n"
            "    \ttwo lines (default \"../x.json\")\n"
            "  -zero int\n"
            "    \tno default shown\n");
}

// IsSet is true only for flags given on the command line, not for flags that merely hold a
// default. Arg past the end returns an empty string rather than failing.
TEST(FlagSetTest, TracksWhatWasSet) {
  FlagSet fs("prog", ErrorHandling::kContinueOnError);
  fs.String("a", "", "");
  fs.String("b", "x", "");
  ASSERT_TRUE(fs.Parse({"-a", "1", "rest"}));
  EXPECT_TRUE(fs.Parsed());
  EXPECT_TRUE(fs.IsSet("a"));
  EXPECT_FALSE(fs.IsSet("b"));
  EXPECT_EQ(fs.NArg(), 1u);
  EXPECT_EQ(fs.Arg(0), "rest");
  EXPECT_EQ(fs.Arg(1), "");
  ASSERT_NE(fs.Lookup("b"), nullptr);
  EXPECT_EQ(fs.Lookup("b")->default_text, "x");
  EXPECT_EQ(fs.Lookup("c"), nullptr);
}

// Defining a name twice, or a name that starts with a dash, throws base::Panic rather than
// returning an error.
TEST(FlagSetTest, RedefinitionIsAProgrammingError) {
  FlagSet fs("prog", ErrorHandling::kContinueOnError);
  fs.String("a", "", "");
  EXPECT_THROW(fs.Bool("a", false, ""), base::Panic);
  EXPECT_THROW(fs.Bool("-b", false, ""), base::Panic);
}

TEST(FlagSetDeathTest, ExitOnErrorCodes) {
  // EXPECT_EXIT runs the lambda in a child process and matches the last argument against its
  // stderr. Exit code 7 proves that Parse returned, so code 2 for a usage error and 0 for help can
  // only come from Parse ending the process itself.
  auto run = [](std::vector<std::string> args) {
    FlagSet fs("prog", ErrorHandling::kExitOnError);
    fs.String("test", "", "flag to pass test in");
    (void)fs.Parse(args);
    std::exit(7);  // reached only when parsing succeeded
  };
  EXPECT_EXIT(run({"-unknown"}), ::testing::ExitedWithCode(2), "flag provided but not defined: -unknown");
  EXPECT_EXIT(run({"-test"}), ::testing::ExitedWithCode(2), "flag needs an argument: -test");
  EXPECT_EXIT(run({"-help"}), ::testing::ExitedWithCode(0), "Usage of prog:");
  EXPECT_EXIT(run({"-test", "x"}), ::testing::ExitedWithCode(7), "");
}

}  // namespace
}  // namespace util
