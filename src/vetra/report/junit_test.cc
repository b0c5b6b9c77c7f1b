/*
 * Exercises the JUnit record layer through its public calls: ParseJUnitReport on whole documents
 * and on single time attributes, KindOf on parsed and hand-built entries, DedupTestCases on a
 * mixed list, and MarshalJUnitReport against one exact expected text. The parse tests feed literal
 * XML and check the groups, counters and entries that come back. The marshal test builds the
 * records by hand and compares the output byte for byte, tabs and newlines included.
 */
#include "vetra/report/junit.h"

#include <gtest/gtest.h>

namespace report {
namespace {

TEST(ParseJUnitReportTest, ReadsTheFirstLevelRecordsAndIgnoresUnknownItems) {
  // The testsuite nested inside the unknown extra element is not read as a group, so exactly G1
  // and G2 come back. The unknown attributes and the whatever child are dropped without an error.
  auto r = ParseJUnitReport(R"(<?xml version="1.0" encoding="UTF-8"?>
<testsuites name="x" time="3" tests="2" unknown="1">
  <extra><testsuite name="not-a-group"/></extra>
  <testsuite name="G1" package="pkg" tests="2" failures="1" errors="0" skipped="0" disabled="1" time="2.5" hostname="h">
    <properties><property name="k" value="v"/></properties>
    <testcase classname="C" name="a" time="0.001"><system-out>out</system-out><whatever/></testcase>
    <testcase classname="C" name="b" time="7"><failure type="Assert" message="m">boom<![CDATA[ <raw> ]]></failure></testcase>
    <error>group broke</error>
  </testsuite>
  <testsuite name="G2"/>
</testsuites>)");
  ASSERT_TRUE(r) << r.error().message();
  ASSERT_EQ(r->Groups.size(), 2u);
  const auto& g = r->Groups[0];
  EXPECT_EQ(g.Name, "G1");
  EXPECT_EQ(g.Package, "pkg");
  EXPECT_EQ(g.Time, 3);  // 2.5 rounded up
  EXPECT_EQ(g.Disabled, 1);
  EXPECT_EQ(g.Error, "group broke");
  ASSERT_TRUE(g.GroupProperties);
  EXPECT_EQ(g.GroupProperties->Properties[0].Value, "v");
  ASSERT_EQ(g.TestCases.size(), 2u);
  EXPECT_EQ(g.TestCases[0].Time, 1);  // 0.001 rounded up
  EXPECT_EQ(g.TestCases[0].SystemOut, "out");
  EXPECT_EQ(KindOf(g.TestCases[0]), CaseKind::kPassed);
  ASSERT_TRUE(g.TestCases[1].FailureMessage);
  EXPECT_EQ(g.TestCases[1].FailureMessage->Type, "Assert");
  // The failure text joins the plain text and the CDATA section unchanged, so "boom" followed by "
  // <raw> " gives "boom <raw> ". The message attribute "m" is not what ends up in Message.
  EXPECT_EQ(g.TestCases[1].FailureMessage->Message, "boom <raw> ");
}

// Each string becomes the time of a single testcase. Accepted values round up: "0.253" gives 1 and
// "+2.1" gives 3. An empty value reads as 0, and exponent form is taken, so "1e1" gives 10. A unit
// suffix, letters, "inf" and "nan" make the whole document fail.
TEST(ParseJUnitReportTest, TimeAttributes) {
  struct Case {
    const char* time;
    bool ok;
    int64_t want;
  } cases[] = {
      {"12", true, 12},   {"0.253", true, 1}, {" 4.0 ", true, 4}, {"", true, 0},     {"1e1", true, 10},
      {"+2.1", true, 3},  {"abc", false, 0},  {"1.5s", false, 0}, {"inf", false, 0}, {"nan", false, 0},
  };
  for (const auto& c : cases) {
    std::string xml = std::string(R"(<testsuites><testsuite name="g"><testcase name="t" time=")") + c.time +
                      R"("/></testsuite></testsuites>)";
    auto r = ParseJUnitReport(xml);
    ASSERT_EQ(r.has_value(), c.ok) << c.time;
    if (c.ok) {
      EXPECT_EQ(r->Groups[0].TestCases[0].Time, c.want) << c.time;
    }
  }
}

// A bare testsuite root, empty input, non-XML text, an unclosed element and a non-numeric counter
// must each make the parse fail rather than yield an empty report.
TEST(ParseJUnitReportTest, RejectsWhatIsNotATestsuitesDocument) {
  for (const char* bad : {
           R"(<testsuite name="g"><testcase name="t"/></testsuite>)",  // bare group as the root
           "",
           "not xml at all",
           "<testsuites><testsuite></testsuites>",
           R"(<testsuites><testsuite name="g" failures="one"/></testsuites>)",
       }) {
    EXPECT_FALSE(ParseJUnitReport(bad)) << bad;
  }
}

// KindOf goes by error text, so the parser fills Error from the message attribute when there is
// one. A bare error element must still leave an entry that KindOf reports as an error.
TEST(ParseJUnitReportTest, AnErrorElementWithoutTextStillCountsAsAnError) {
  auto r = ParseJUnitReport(R"(<testsuites><testsuite name="g">
    <testcase name="a"><error message="socket closed" type="IOError"/></testcase>
    <testcase name="b"><error/></testcase>
    <testcase name="c"><skipped/></testcase></testsuite></testsuites>)");
  ASSERT_TRUE(r);
  const auto& cases = r->Groups[0].TestCases;
  EXPECT_EQ(cases[0].Error, "socket closed");
  EXPECT_EQ(KindOf(cases[1]), CaseKind::kError);
  EXPECT_EQ(KindOf(cases[2]), CaseKind::kSkipped);
}

// Traced: a failed "a" followed by a passed "a" gives one passing "a" at a's first position. A
// passed "b" followed by an error "b" keeps the pass. A skipped "c" followed by a failed "c" keeps
// the skip, because only a later pass replaces. Three entries remain.
TEST(DedupTestCasesTest, ALaterPassReplacesAndOtherRepeatsAreDropped) {
  auto entry = [](std::string name, CaseKind kind) {
    JUnitTestCaseResult c;
    c.Name = std::move(name);
    if (kind == CaseKind::kFailed) c.FailureMessage = JUnitFailureMessage{"", "failed"};
    if (kind == CaseKind::kError) c.Error = "broken";
    if (kind == CaseKind::kSkipped) c.Skipped = JUnitSkippedMessage{};
    return c;
  };
  auto kept = DedupTestCases({entry("a", CaseKind::kFailed), entry("b", CaseKind::kPassed),
                              entry("a", CaseKind::kPassed), entry("b", CaseKind::kError),
                              entry("c", CaseKind::kSkipped), entry("c", CaseKind::kFailed)});
  ASSERT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept[0].Name, "a");
  EXPECT_EQ(KindOf(kept[0]), CaseKind::kPassed);
  EXPECT_EQ(KindOf(kept[1]), CaseKind::kPassed);
  EXPECT_EQ(KindOf(kept[2]), CaseKind::kSkipped);
}

TEST(MarshalJUnitReportTest, WritesAttributesAndChildrenInRecordOrder) {
  JUnitTestSuiteResult root;
  root.Name = "S results";
  root.Time = 9;
  root.Tests = 2;
  root.Failures = 1;
  JUnitTestGroupResult g;
  g.Name = "G";
  g.Tests = 2;
  g.Failures = 1;
  g.Time = 8;
  JUnitTestCaseResult pass;
  pass.ClassName = "S G";
  pass.Name = "ok";
  JUnitTestCaseResult fail;
  fail.ClassName = "S G";
  fail.Name = "bad";
  fail.Time = 4;
  fail.FailureMessage = JUnitFailureMessage{"", "a\nb"};
  fail.SystemErr = "err";
  g.TestCases = {pass, fail};
  g.GroupProperties = JUnitProperties{{{"p", ""}}};
  g.Error = "E";
  root.Groups = {g};
  // Attributes come in record order, and zero counters are still written. A zero case time and the
  // empty property value are left out, and the newline in the failure text becomes a character
  // reference. Properties and the group error follow the test cases.
  EXPECT_EQ(MarshalJUnitReport(root),
            "<testsuites name=\"S results\" time=\"9\" tests=\"2\" failures=\"1\" skipped=\"0\" errors=\"0\" "
            "disabled=\"0\">\n"
            "\t<testsuite name=\"G\" package=\"\" tests=\"2\" failures=\"1\" time=\"8\" disabled=\"0\" errors=\"0\" "
            "skipped=\"0\">\n"
            "\t\t<testcase classname=\"S G\" name=\"ok\"></testcase>\n"
            "\t\t<testcase classname=\"S G\" name=\"bad\" time=\"4\">\n"
            "\t\t\t<failure type=\"\">a&#xA;b</failure>\n"
            "\t\t\t<system-err>err</system-err>\n"
            "\t\t</testcase>\n"
            "\t\t<properties>\n"
            "\t\t\t<property name=\"p\"></property>\n"
            "\t\t</properties>\n"
            "\t\t<error>E</error>\n"
            "\t</testsuite>\n"
            "</testsuites>");
  // An empty suite name drops the name attribute altogether instead of writing it empty.
  root.Name.clear();
  EXPECT_EQ(MarshalJUnitReport(root).substr(0, 20), "<testsuites time=\"9\"");
}

}  // namespace
}  // namespace report
