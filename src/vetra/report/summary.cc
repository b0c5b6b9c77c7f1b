/*
 * Builds the console test summary. BuildSummary counts each test case of every group as failed,
 * skipped or passed, gathers per-group listings of failures and skips, and writes labelled lines
 * with a tab between label and value. AlignColumns then turns those tabs into runs of tabs so that
 * each block of tabbed lines shares one value column. The remaining helpers format the time, give
 * a group its verdict, shorten reasons and pick the policy warning.
 */
#include "vetra/report/summary.h"

#include <vector>

#include "base/format.h"
#include "base/strings.h"
#include "vetra/config/products.h"

namespace report {

namespace {

constexpr const char* kRuler = "----------------------------------";

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  // Counts UTF-8 code points by skipping continuation bytes of the form 10xxxxxx. For example, "é"
  // is two bytes but counts as 1.
  for (unsigned char c : s) n += (c & 0xC0) != 0x80;
  return n;
}

struct Listed {
  std::string name, reason;
  std::string cause;  // lines; empty: none
};

// "Cause: " and the first line, the further lines aligned under it. A tab would make the line
// a column of the two-column layout.
void AppendCause(std::string& out, const std::string& cause) {
  if (cause.empty()) return;
  const std::string lead = "            Cause: ";
  bool first = true;
  for (const auto& line : base::Split(cause, "\n")) {
    // Continuation lines are indented by the width of the lead, 19 spaces.
    out += (first ? lead : std::string(lead.size(), ' ')) + base::ReplaceAll(line, "\t", " ") + "\n";
    first = false;
  }
}
struct GroupListing {
  std::string group;
  std::vector<Listed> tests;
};

void AppendListing(std::string& out, const char* title, const std::vector<GroupListing>& groups) {
  out += std::string(kRuler) + "\n" + title + "\n";
  for (const auto& g : groups) {
    // BuildSummary pushes a listing for every group, so groups with nothing to list are dropped
    // here.
    if (g.tests.empty()) continue;
    out += "    Group Name: " + g.group + "\n";
    for (const auto& t : g.tests) {
      out += "        Test Name: " + t.name + "\n";
      out += "            Reason: " + t.reason + "\n";
      AppendCause(out, t.cause);
    }
  }
}

}  // namespace

std::string GroupResultText(const JUnitTestGroupResult& g) {
  int64_t f = g.Failures + g.Errors;
  int64_t s = g.Skipped;
  // Failures plus errors count as failed. A group passes when nothing failed or was skipped, or
  // when nothing failed and some test was not skipped. With 3 tests and 1 skipped it passes; with
  // 3 of 3 skipped it is SKIPPED; an empty group with all counts at 0 passes.
  if (f + s == 0 || (f == 0 && s < g.Tests)) return "PASSED";
  if (f > 0 || s != g.Tests) return "FAILED";
  return "SKIPPED";
}

std::string FormatExecutionTime(int64_t seconds) {
  // 3725 seconds gives 1h, 2m and 5s. Leading zero units are dropped, but inner zeros are kept, so
  // 3600 gives "1h0m0s".
  int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (h > 0) return base::Sprintf("%dh%dm%ds", h, m, s);
  if (m > 0) return base::Sprintf("%dm%ds", m, s);
  return base::Sprintf("%ds", s);
}

std::string ShortReason(std::string_view message) {
  // The marker includes the blank after the colon. When it is absent, the whole message is
  // returned, newlines included.
  auto at = message.find("[Error: ");
  if (at == std::string_view::npos) return std::string(message);
  auto rest = message.substr(at);
  return std::string(rest.substr(0, rest.find('\n')));
}

std::string AlignColumns(std::string_view text) {
  std::vector<std::string_view> lines;
  size_t start = 0;
  // The "<=" makes a trailing newline yield a final empty line. Because newlines are rejoined only
  // between lines, the output keeps the input's trailing newline.
  while (start <= text.size()) {
    auto nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(text.substr(start));
      break;
    }
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  std::string out;
  out.reserve(text.size() + 64);
  for (size_t i = 0; i < lines.size();) {
    if (lines[i].find('\t') == std::string_view::npos) {
      out += lines[i];
      if (++i < lines.size()) out += '\n';
      continue;
    }
    size_t end = i;
    size_t widest = 0;
    // A block is a maximal run of consecutive lines holding a tab. Only the text before each
    // line's first tab is measured.
    while (end < lines.size() && lines[end].find('\t') != std::string_view::npos) {
      widest = std::max(widest, RuneCount(lines[end].substr(0, lines[end].find('\t'))));
      ++end;
    }
    // Room of 4 is added, then the result is rounded up to a multiple of 8. A widest cell of 17
    // gives 21, which becomes 24.
    size_t column = (widest + 4 + 7) / 8 * 8;
    for (; i < end; ++i) {
      auto tab = lines[i].find('\t');
      auto cell = lines[i].substr(0, tab);
      out += cell;
      // This is the count of 8-column tab stops needed to reach the column. For a 2-character cell
      // and column 24, (22 + 7) / 8 = 3 tabs. Text after the first tab is copied unchanged.
      out.append((column - RuneCount(cell) + 7) / 8, '\t');
      out += lines[i].substr(tab + 1);
      if (i + 1 < lines.size()) out += '\n';
    }
  }
  return out;
}

std::string PolicyTemplateWarning(std::string_view suiteId, std::string_view link) {
  // Any suite id other than these two gets an empty string.
  if (suiteId == config::kFernleafSuite) {
    return base::Sprintf(
        "Your Warden policy template is not the latest. We suggest you to update the Warden policy template: %s. "
        "Please go to above page and follow the instructions to update the template.",
        link);
  }
  if (suiteId == config::kTinykernSuite) {
    return base::Sprintf(
        "Your Warden policy template is not the latest. We suggest you to update the Warden policy template: %s. "
        "Please note we will soon mandate all versions of VETRA to use latest template. Please go to above page and "
        "follow the instructions to update the template.",
        link);
  }
  return "";
}

std::string BuildSummary(const SummaryInput& in) {
  const JUnitTestSuiteResult& root = *in.root;
  int64_t passed = 0, failed = 0, skipped = 0;
  std::vector<GroupListing> failures, skips;
  std::vector<const JUnitTestGroupResult*> required, optional;
  for (const auto& g : root.Groups) {
    (g.Optional ? optional : required).push_back(&g);
    GroupListing f{g.Name, {}}, s{g.Name, {}};
    for (const auto& c : g.TestCases) {
      // An error takes precedence over a failure, and a failure over a skip, so each case is
      // counted exactly once. Only errors carry a cause.
      if (!c.Error.empty()) {
        ++failed;
        f.tests.push_back({c.Name, ShortReason(c.Error), c.Cause});
      } else if (c.FailureMessage) {
        ++failed;
        f.tests.push_back({c.Name, ShortReason(c.FailureMessage->Message), {}});
      } else if (c.Skipped) {
        ++skipped;
        s.tests.push_back({c.Name, ShortReason(c.Skipped->Message), {}});
      } else {
        ++passed;
      }
    }
    // Even empty listings are kept; AppendListing skips them.
    failures.push_back(std::move(f));
    skips.push_back(std::move(s));
  }

  std::string out = "\n========== Test Summary ==========\n";
  // The tab after each label is what AlignColumns uses to line the values up.
  out += "Execution Time: \t" + FormatExecutionTime(root.Time) + "\n";
  out += base::Sprintf("Tests Completed: \t%d\n", passed + failed + skipped);
  out += base::Sprintf("Tests Passed: \t%d\n", passed);
  out += base::Sprintf("Tests Failed: \t%d\n", failed);
  out += base::Sprintf("Tests Skipped: \t%d\n", skipped);
  out += std::string(kRuler) + "\nTest Groups:\n";
  for (const auto* g : required) out += base::Sprintf("    %s: \t%s\n", g->Name, GroupResultText(*g));
  if (!optional.empty()) {
    out += "Optional Test Groups:\n";
    for (const auto* g : optional) out += base::Sprintf("    %s: \t%s\n", g->Name, GroupResultText(*g));
  }
  if (failed > 0) AppendListing(out, "Failed Tests:", failures);
  if (skipped > 0 && in.listSkipped) AppendListing(out, "Skipped Tests:", skips);
  out += std::string(kRuler) + "\n";
  if (!in.cohortReportPath.empty()) out += "Path to Nimbus Vetra Report: " + in.cohortReportPath + "\n";
  out += "Path to Test Execution Logs: " + in.logsPath + "\n";
  out += "Path to Aggregated JUnit Report: " + in.junitReportPath + "\n";
  for (const auto& u : in.unwrittenReports) out += "Report not written: " + u + "\n";
  if (!in.policyWarning.empty()) {
    out += "------------ WARNING! ------------\n" + in.policyWarning + "\n";
  }
  out += "==================================\n";
  // The version notice is printed only when all three values are set.
  if (!in.latestVetraVersion.empty() && !in.productVersion.empty() && !in.downloadUrl.empty()) {
    out += base::Sprintf("\nVersion %s of Vetra is available for product version %s.\nVisit %s to download the latest version\n",
                         in.latestVetraVersion, in.productVersion, in.downloadUrl);
  }
  // Alignment runs once over the whole text. Ruler and title lines have no tab, so they split the
  // totals and the group results into separately aligned blocks.
  return AlignColumns(out);
}

}  // namespace report
