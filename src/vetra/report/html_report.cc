/*
 * Renders a self-contained HTML page for one execution. It shows a summary with counts, up to
 * twenty failures up front, an SVG timeline with one lane per device, and collapsible groups with
 * every test case. Render appends everything into one reserved string through small Append
 * helpers. Escape is applied to each text value, and PathSegment to each link path.
 * RenderHtmlReport renders from the input alone. WriteHtmlReport first lists the logs folder when
 * no log-file set was given, so that tests without their own log link to the main log.
 */
#include "vetra/report/html_report.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cinttypes>
#include <cstdio>
#include <map>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/time.h"
#include "vetra/report/summary.h"

namespace report {

namespace {

using Clock = std::chrono::system_clock;
using testrun::ExecutionResult;

// Plot geometry of the timeline, in SVG units.
constexpr double kLabelWidth = 170;
// With kLabelWidth, a time maps into x from 170 to 1170. The extra 10 units of width are a right
// margin.
constexpr double kPlotWidth = 1000;
constexpr double kRowHeight = 14;
constexpr double kRowGap = 2;
constexpr double kLaneGap = 8;
constexpr double kAxisHeight = 22;
constexpr double kMinBarWidth = 1.5;
// Used to estimate how many characters of a test name fit inside a bar.
constexpr double kLabelCharWidth = 6;  // of the 10px label font, roughly
// The page lists this many failures up front; the rest are in their groups.
constexpr size_t kFailuresUpFront = 20;

// Covers both quote kinds, so the result can go in text and in quoted attributes alike.
void Escape(std::string& out, std::string_view s) {
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      case '\'': out += "&#39;"; break;
      default: out += c;
    }
  }
}

// Percent-encodes everything but unreserved characters, so a name cannot leave the logs folder
// or break out of the attribute.
std::string PathSegment(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    // Each other byte is written as its two uppercase hex digits, so a space becomes "%20" and a
    // slash "%2F".
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  // "." and ".." consist only of unreserved characters, yet as a path segment they would name the
  // current or parent folder, so they are encoded.
  if (out == "." || out == "..") out = out == "." ? "%2E" : "%2E%2E";
  return out;
}

const char* KindClass(CaseKind k) {
  switch (k) {
    case CaseKind::kFailed: return "failed";
    case CaseKind::kError: return "error";
    case CaseKind::kSkipped: return "skipped";
    // Any other kind, including ones added later, shows as passed.
    default: return "passed";
  }
}

const char* KindText(CaseKind k) {
  switch (k) {
    case CaseKind::kFailed: return "Failed";
    case CaseKind::kError: return "Error";
    case CaseKind::kSkipped: return "Skipped";
    default: return "Passed";
  }
}

const char* RunClass(ExecutionResult r) {
  switch (r) {
    case ExecutionResult::kFailed: return "failed";
    // Timed-out runs get their own colour in the timeline, which the test-case kinds do not have.
    case ExecutionResult::kExecutionError: return "error";
    case ExecutionResult::kTimedOut: return "timeout";
    case ExecutionResult::kSkipped: return "skipped";
    default: return "passed";
  }
}

// Only one message is shown: a test error first, then the failure message, then the skip reason.
std::string_view Message(const JUnitTestCaseResult& c) {
  if (!c.Error.empty()) return c.Error;
  if (c.FailureMessage) return c.FailureMessage->Message;
  if (c.Skipped) return c.Skipped->Message;
  return "";
}

std::string Num(double v) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.1f", v);
  return buf;
}

// The page is built by appending: tens of thousands of rows and bars make a formatted
// temporary per value the bulk of the work.
void AppendNum(std::string& out, double v) {
  char buf[32];
  int n = std::snprintf(buf, sizeof buf, "%.1f", v);
  out.append(buf, static_cast<size_t>(n));
}

// The conversion result is not checked; 24 characters hold any int64 value.
void AppendInt(std::string& out, int64_t v) {
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, end);
}

// FormatExecutionTime, appended.
void AppendExecutionTime(std::string& out, int64_t seconds) {
  // 3725 s gives "1h2m5s" and 62 s gives "1m2s". Once hours are shown, minutes are too, even when
  // zero, as in "1h0m5s".
  int64_t h = seconds / 3600, m = seconds % 3600 / 60, s = seconds % 60;
  if (h > 0) {
    AppendInt(out, h);
    out += 'h';
  }
  if (h > 0 || m > 0) {
    AppendInt(out, m);
    out += 'm';
  }
  AppendInt(out, s);
  out += 's';
}

// One attribute, ` name="value"`, with a number as its value.
void NumAttr(std::string& out, const char* name, double v) {
  out += ' ';
  out += name;
  out += "=\"";
  AppendNum(out, v);
  out += '"';
}

// "0.4s", "12.0s", "3m4s", "1h2m5s".
std::string Elapsed(std::chrono::milliseconds d) {
  // Negative spans are clamped to zero. Below a minute the time gets one decimal, so 400 ms is
  // "0.4s"; from a minute on it is whole seconds.
  int64_t ms = std::max<int64_t>(0, d.count());
  if (ms < 60000) return Num(static_cast<double>(ms) / 1000) + "s";
  return FormatExecutionTime(ms / 1000);
}

void AppendElapsed(std::string& out, std::chrono::milliseconds d) {
  int64_t ms = std::max<int64_t>(0, d.count());
  if (ms < 60000) {
    AppendNum(out, static_cast<double>(ms) / 1000);
    out += 's';
  } else {
    AppendExecutionTime(out, ms / 1000);
  }
}

struct Totals {
  int64_t passed = 0, failed = 0, errors = 0, skipped = 0;
};

// Classifies each case with KindOf, so the tiles agree with the badges of the rows.
Totals Count(const JUnitTestSuiteResult& root) {
  Totals t;
  for (const auto& g : root.Groups)
    for (const auto& c : g.TestCases) {
      switch (KindOf(c)) {
        case CaseKind::kFailed: ++t.failed; break;
        case CaseKind::kError: ++t.errors; break;
        case CaseKind::kSkipped: ++t.skipped; break;
        default: ++t.passed;
      }
    }
  return t;
}

constexpr const char* kStyle = R"(
:root{--passed:#2e7d32;--failed:#c62828;--error:#ef6c00;--timeout:#6a1b9a;--skipped:#9e9e9e}
body{font-family:system-ui,-apple-system,"Segoe UI",Roboto,Helvetica,Arial,sans-serif;margin:0;color:#1d1d1f;
background:#fafafa}
header{background:#263238;color:#fff;padding:16px 24px}
header h1{margin:0;font-size:20px;font-weight:600}
header .sub{opacity:.8;font-size:13px;margin-top:4px}
main{padding:16px 24px;max-width:1400px}
section{background:#fff;border:1px solid #e0e0e0;border-radius:6px;padding:12px 16px;margin-bottom:16px}
h2{font-size:16px;margin:0 0 10px}
table{border-collapse:collapse;width:100%;font-size:13px}
th,td{text-align:left;padding:4px 8px;border-bottom:1px solid #eee;vertical-align:top}
th{background:#f5f5f5;font-weight:600}
table.facts{width:auto}table.facts th{background:none;padding-right:16px}
.tiles{display:flex;gap:10px;flex-wrap:wrap;margin-top:10px}
.tile{border-radius:6px;padding:8px 14px;color:#fff;min-width:80px}
.tile b{display:block;font-size:22px}.tile.total{background:#455a64}
.tile.passed,.badge.passed{background:var(--passed)}.tile.failed,.badge.failed{background:var(--failed)}
.tile.error,.badge.error{background:var(--error)}.tile.skipped,.badge.skipped{background:var(--skipped)}
.badge{color:#fff;border-radius:3px;padding:1px 6px;font-size:12px;white-space:nowrap}
pre.msg{margin:0;white-space:pre-wrap;word-break:break-word;font-size:12px;
font-family:ui-monospace,Menlo,Consolas,monospace}
pre.cause{margin-top:4px;color:#555}
details{border-top:1px solid #eee;padding:6px 0}
summary{cursor:pointer;font-weight:600;font-size:14px}
summary .counts{font-weight:400;color:#555;margin-left:8px;font-size:13px}
svg.timeline{width:100%;height:auto;font-size:11px}
svg .lane-label{fill:#333}svg .lane-bg{fill:#f5f5f5}svg .tick{stroke:#ddd}svg .tick-label{fill:#666}
svg .bar.passed{fill:var(--passed)}svg .bar.failed{fill:var(--failed)}svg .bar.error{fill:var(--error)}
svg .bar.timeout{fill:var(--timeout)}svg .bar.skipped{fill:var(--skipped)}
svg .bar-label{fill:#fff;font-size:10px;pointer-events:none}
.legend span{display:inline-block;margin-right:14px;font-size:12px}
.legend i{display:inline-block;width:12px;height:12px;border-radius:2px;margin-right:4px;vertical-align:-2px}
.note{color:#666;font-size:12px}
)";

void Summary(std::string& out, const HtmlReportInput& in, const Totals& t) {
  out += "<section id=\"summary\"><h2>Summary</h2><table class=\"facts\">";
  auto fact = [&](const char* name, const std::string& value) {
    out += "<tr><th>";
    out += name;
    out += "</th><td>";
    Escape(out, value);
    out += "</td></tr>";
  };
  // The title is added in parentheses only when it is set.
  fact("Suite", in.suiteId + " " + in.suiteVersion + (in.suiteTitle.empty() ? "" : " (" + in.suiteTitle + ")"));
  fact("Execution", in.executionId);
  fact("Device pool", in.poolId);
  if (!in.retryOf.empty()) {
    out += "<tr><th>Retry of</th><td id=\"retry-of\">";
    Escape(out, in.retryOf);
    out += "</td></tr>";
  }
  if (!in.interruptedBy.empty()) {
    out += "<tr><th>Interrupted</th><td id=\"interrupted\">";
    Escape(out, in.interruptedBy + ": the run ended early; tests that had not ended are marked \"test interrupted\"");
    out += "</td></tr>";
  }
  fact("Started", base::FormatRFC3339Local(in.start));
  fact("Ended", base::FormatRFC3339Local(in.end));
  fact("Duration", Elapsed(std::chrono::duration_cast<std::chrono::milliseconds>(in.end - in.start)));
  if (!in.junitReportName.empty()) {
    // The href is the percent-encoded name relative to the page, while the link text is the
    // escaped name.
    out += "<tr><th>JUnit report</th><td><a href=\"";
    out += PathSegment(in.junitReportName);
    out += "\">";
    Escape(out, in.junitReportName);
    out += "</a></td></tr>";
  }
  out += "</table><div class=\"tiles\">";
  auto tile = [&](const char* cls, const char* name, int64_t n) {
    out += base::Sprintf("<div class=\"tile %s\" id=\"count-%s\"><b>%d</b>%s</div>", cls, cls, n, name);
  };
  // The total tile is the sum of the four counts, so it always equals the number of listed cases.
  tile("total", "Tests", t.passed + t.failed + t.errors + t.skipped);
  tile("passed", "Passed", t.passed);
  tile("failed", "Failed", t.failed);
  tile("error", "Errors", t.errors);
  tile("skipped", "Skipped", t.skipped);
  out += "</div></section>";
}

// Device ids in the order a person counts them: "dut2" before "dut10".
bool NaturalLess(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (std::isdigit(static_cast<unsigned char>(a[i])) && std::isdigit(static_cast<unsigned char>(b[j]))) {
      // Digit runs are compared as numbers: leading zeros are dropped, then the shorter run is
      // smaller, and runs of equal length compare as text. So "dut2" comes before "dut10".
      size_t ei = i, ej = j;
      while (ei < a.size() && std::isdigit(static_cast<unsigned char>(a[ei]))) ++ei;
      while (ej < b.size() && std::isdigit(static_cast<unsigned char>(b[ej]))) ++ej;
      std::string_view na = a.substr(i, ei - i), nb = b.substr(j, ej - j);
      while (na.size() > 1 && na[0] == '0') na.remove_prefix(1);
      while (nb.size() > 1 && nb[0] == '0') nb.remove_prefix(1);
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
      i = ei;
      j = ej;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // With equal values, as in "a01" and "a1", the shorter remainder comes first and then the whole
  // strings decide, so distinct ids never compare as equal.
  return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

struct Lane {
  std::string label;
  bool noDevice = false;
  std::vector<std::vector<const TestRunSpan*>> rows;  // overlapping runs go to separate rows
};

std::vector<Lane> Lanes(const std::vector<TestRunSpan>& runs) {
  std::map<std::string, std::vector<const TestRunSpan*>> byDevice;
  // The spans point into `runs`, which must outlive the lanes. In Timeline they point into the
  // input's own vector.
  for (const auto& r : runs) byDevice[r.deviceId].push_back(&r);
  std::vector<Lane> lanes;
  for (auto& [device, spans] : byDevice) {
    std::sort(spans.begin(), spans.end(), [](const TestRunSpan* a, const TestRunSpan* b) {
      return a->start != b->start ? a->start < b->start : a->end < b->end;
    });
    Lane lane;
    lane.label = device.empty() ? "no device" : device;
    lane.noDevice = device.empty();
    std::vector<Clock::time_point> rowEnds;
    // Each run goes to the first row that has already ended by its start. For runs 0–10, 5–15 and
    // 10–20, the second opens row 1 and the third reuses row 0, since a run ending at 10 does not
    // overlap one starting at 10.
    for (const TestRunSpan* s : spans) {
      size_t row = 0;
      while (row < rowEnds.size() && rowEnds[row] > s->start) ++row;
      if (row == rowEnds.size()) {
        rowEnds.push_back(s->end);
        lane.rows.emplace_back();
      } else {
        rowEnds[row] = s->end;
      }
      lane.rows[row].push_back(s);
    }
    lanes.push_back(std::move(lane));
  }
  // Runs without a device last: the devices are what the reader compares.
  std::stable_sort(lanes.begin(), lanes.end(), [](const Lane& a, const Lane& b) {
    if (a.noDevice != b.noDevice) return b.noDevice;
    return NaturalLess(a.label, b.label);
  });
  return lanes;
}

// Round tick spacing for a span of `totalMs`, about eight ticks.
int64_t TickMs(int64_t totalMs) {
  static const int64_t kSteps[] = {100,    200,    500,     1000,    2000,    5000,     10000,    15000,   30000,
                                   60000,  120000, 300000,  600000,  900000,  1800000,  3600000,  7200000, 14400000,
                                   28800000, 86400000};
  // Takes the smallest step with at most eight intervals. For 65500 ms, 5000 gives 13 but 10000
  // gives 6, so ticks fall every 10 s.
  for (int64_t s : kSteps)
    if (totalMs / s <= 8) return s;
  // Spans of nine days or more fall past the table and get a non-round step.
  return totalMs / 8 + 1;
}

void Timeline(std::string& out, const HtmlReportInput& in) {
  out += "<section id=\"timeline\"><h2>Timeline</h2>";
  if (in.runs.empty()) {
    out += "<p class=\"note\">No test run started.</p></section>";
    return;
  }
  Clock::time_point t0 = in.runs.front().start, t1 = in.runs.front().end;
  for (const auto& r : in.runs) {
    t0 = std::min(t0, r.start);
    // Including starts covers a run whose end is before its start, so no bar begins beyond the
    // axis.
    t1 = std::max({t1, r.end, r.start});
  }
  // At least 1 ms, so the divisions below never divide by zero when every run is instantaneous.
  const int64_t totalMs = std::max<int64_t>(1, std::chrono::duration_cast<std::chrono::milliseconds>(t1 - t0).count());
  auto x = [&](Clock::time_point t) {
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - t0).count();
    return kLabelWidth + kPlotWidth * static_cast<double>(ms) / static_cast<double>(totalMs);
  };
  const std::vector<Lane> lanes = Lanes(in.runs);
  double height = kAxisHeight;
  // Each lane is as tall as its rows plus a gap, so the viewBox grows with the most overlapping
  // device.
  for (const auto& l : lanes) height += static_cast<double>(l.rows.size()) * (kRowHeight + kRowGap) + kLaneGap;
  const double width = kLabelWidth + kPlotWidth + 10;

  out += "<div class=\"legend\"><span><i style=\"background:var(--passed)\"></i>passed</span>"
         "<span><i style=\"background:var(--failed)\"></i>failed</span>"
         "<span><i style=\"background:var(--error)\"></i>execution error</span>"
         "<span><i style=\"background:var(--timeout)\"></i>timed out</span>"
         "<span><i style=\"background:var(--skipped)\"></i>skipped</span></div>";
  out += base::Sprintf("<svg class=\"timeline\" viewBox=\"0 0 %s %s\" "
                       "role=\"img\" aria-label=\"Test runs per device over time\">",
                       Num(width), Num(height));
  // Time axis with grid lines over every lane.
  const int64_t step = TickMs(totalMs);
  // Ticks run from zero up to and including the end when it falls on a step, and each line spans
  // every lane.
  for (int64_t t = 0; t <= totalMs; t += step) {
    double tx = kLabelWidth + kPlotWidth * static_cast<double>(t) / static_cast<double>(totalMs);
    out += base::Sprintf("<line class=\"tick\" x1=\"%s\" y1=\"%s\" x2=\"%s\" y2=\"%s\"/>", Num(tx),
                         Num(kAxisHeight - 4), Num(tx), Num(height));
    out += base::Sprintf("<text class=\"tick-label\" x=\"%s\" y=\"12\" text-anchor=\"middle\">%s</text>", Num(tx),
                         Elapsed(std::chrono::milliseconds(t)));
  }
  double y = kAxisHeight;
  for (const auto& lane : lanes) {
    const double laneHeight = static_cast<double>(lane.rows.size()) * (kRowHeight + kRowGap);
    out += base::Sprintf("<g class=\"lane\"><rect class=\"lane-bg\" x=\"%s\" y=\"%s\" width=\"%s\" height=\"%s\"/>",
                         Num(kLabelWidth), Num(y), Num(kPlotWidth), Num(laneHeight));
    out += base::Sprintf("<text class=\"lane-label\" x=\"4\" y=\"%s\">", Num(y + kRowHeight - 3));
    // Labels over 26 characters are cut to 25 plus a marker; the full label is in the tooltip.
    Escape(out, lane.label.size() > 26 ? lane.label.substr(0, 25) + "\xE2\x80\xA6" : lane.label);
    out += "<title>";
    Escape(out, lane.label);
    out += "</title></text>";
    for (size_t row = 0; row < lane.rows.size(); ++row) {
      const double ry = y + static_cast<double>(row) * (kRowHeight + kRowGap);
      for (const TestRunSpan* s : lane.rows[row]) {
        const double bx = x(s->start);
        // The end is clamped to the start, and the bar gets a minimum width so that instantaneous
        // runs stay visible.
        const double bw = std::max(kMinBarWidth, x(std::max(s->end, s->start)) - bx);
        out += "<rect class=\"bar ";
        out += RunClass(s->result);
        out += '"';
        NumAttr(out, "x", bx);
        NumAttr(out, "y", ry);
        NumAttr(out, "width", bw);
        NumAttr(out, "height", kRowHeight);
        out += "><title>";
        Escape(out, s->groupId);
        out += " / ";
        Escape(out, s->testCaseId);
        out += " \xE2\x80\x94 ";
        out += testrun::ResultText(s->result);
        out += ", ";
        AppendElapsed(out, std::chrono::duration_cast<std::chrono::milliseconds>(s->end - s->start));
        out += "</title></rect>";
        // Wide enough bars carry their test's name, so a slow test is seen without hovering.
        const size_t fits = static_cast<size_t>((bw - 6) / kLabelCharWidth);
        if (fits >= 4) {
          out += "<text class=\"bar-label\"";
          NumAttr(out, "x", bx + 3);
          NumAttr(out, "y", ry + kRowHeight - 4);
          out += '>';
          if (s->testCaseId.size() <= fits) {
            Escape(out, s->testCaseId);
          } else {
            Escape(out, std::string_view(s->testCaseId).substr(0, fits - 1));
            out += '~';
          }
          out += "</text>";
        }
      }
    }
    out += "</g>";
    y += laneHeight + kLaneGap;
  }
  out += "</svg><p class=\"note\">One lane per device; each bar is one test run from its start to its end. "
         "Hover a bar for the test and its result.</p></section>";
}

// `logFiles` null: every test links its own log.
using LogFiles = const std::set<std::string>*;

// `withGroup` adds the group column used by the failures table. The group tables omit it because
// their heading names the group.
void CaseRow(std::string& out, LogFiles logFiles, const JUnitTestGroupResult& g, const JUnitTestCaseResult& c,
             bool withGroup) {
  const CaseKind kind = KindOf(c);
  out += "<tr class=\"case ";
  out += KindClass(kind);
  out += "\">";
  if (withGroup) {
    out += "<td>";
    Escape(out, g.Name);
    out += "</td>";
  }
  out += "<td>";
  Escape(out, c.Name);
  out += "</td><td><span class=\"badge ";
  out += KindClass(kind);
  out += "\">";
  out += KindText(kind);
  out += "</span></td><td>";
  AppendExecutionTime(out, c.Time);
  out += "</td><td>";
  const std::string_view msg = Message(c);
  if (!msg.empty()) {
    out += "<pre class=\"msg\">";
    Escape(out, msg);
    out += "</pre>";
  }
  if (!c.Cause.empty()) {
    out += "<pre class=\"msg cause\">Cause: ";
    Escape(out, c.Cause);
    out += "</pre>";
  }
  out += "</td><td>";
  if (!c.TestId.empty()) {
    // The lookup uses the raw file name, as the logs folder lists it, while the href uses the
    // encoded form. A case without a TestId gets an empty log cell.
    if (!logFiles || logFiles->contains(g.Name + "__" + c.TestId + ".log")) {
      out += "<a href=\"";
      out += TestLogHref(g.Name, c.TestId);
      out += "\">log</a>";
    } else {
      out += "<a href=\"";
      out += kMainLogHref;
      out += "\">test_manager.log</a>";
    }
  }
  out += "</td></tr>";
}

void Failures(std::string& out, const JUnitTestSuiteResult& root, LogFiles logFiles, const Totals& t) {
  // The section is left out entirely when nothing failed or errored.
  if (t.failed + t.errors == 0) return;
  out += "<section id=\"failures\"><h2>Failures</h2><table><tr><th>Group</th><th>Test</th><th>Result</th>"
         "<th>Duration</th><th>Message</th><th>Log</th></tr>";
  size_t shown = 0;
  for (const auto& g : root.Groups)
    for (const auto& c : g.TestCases) {
      CaseKind k = KindOf(c);
      if (k != CaseKind::kFailed && k != CaseKind::kError) continue;
      // Every failure is counted, but only the first twenty get rows. With 25 failures the note
      // below reports 5 more.
      if (shown++ < kFailuresUpFront) CaseRow(out, logFiles, g, c, true);
    }
  out += "</table>";
  if (shown > kFailuresUpFront)
    out += base::Sprintf("<p class=\"note\">%d more failures are listed in their groups below.</p>",
                         static_cast<int64_t>(shown - kFailuresUpFront));
  out += "</section>";
}

void Groups(std::string& out, const JUnitTestSuiteResult& root, LogFiles logFiles) {
  out += "<section id=\"groups\"><h2>Groups</h2>";
  for (const auto& g : root.Groups) {
    const std::string result = GroupResultText(g);
    // Groups with failures or errors start expanded, so problems are visible without clicking.
    const bool open = g.Failures + g.Errors > 0;
    out += open ? "<details class=\"group\" open><summary>" : "<details class=\"group\"><summary>";
    Escape(out, g.Name);
    out += g.Optional ? " (optional) " : " ";
    out += "<span class=\"badge ";
    // Any result text other than PASSED or FAILED gets the grey skipped style.
    out += result == "PASSED" ? "passed" : result == "FAILED" ? "failed" : "skipped";
    out += "\">";
    out += result;
    out += "</span><span class=\"counts\">";
    out += base::Sprintf("%d tests, %d failed, %d errors, %d skipped, %s", g.Tests, g.Failures, g.Errors, g.Skipped,
                         FormatExecutionTime(g.Time));
    out += "</span></summary>";
    if (!g.Error.empty()) {
      out += "<pre class=\"msg\">";
      Escape(out, g.Error);
      out += "</pre>";
    }
    out += "<table><tr><th>Test</th><th>Result</th><th>Duration</th><th>Message</th><th>Log</th></tr>";
    for (const auto& c : g.TestCases) CaseRow(out, logFiles, g, c, false);
    out += "</table></details>";
  }
  out += "</section>";
}

}  // namespace

std::string TestLogHref(const std::string& groupId, const std::string& testCaseId) {
  // The whole name is encoded as one segment, so slashes in the ids cannot add folders under logs.
  return "logs/" + PathSegment(groupId + "__" + testCaseId + ".log");
}

namespace {

std::string Render(const HtmlReportInput& view, const JUnitTestSuiteResult& root, LogFiles logFiles) {
  const Totals t = Count(root);
  std::string out;
  size_t cases = 0;
  for (const auto& g : root.Groups) cases += g.TestCases.size();
  // The size estimate per case and per run avoids most reallocations on large executions.
  out.reserve(8192 + cases * 420 + view.runs.size() * 200);
  out += "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">"
         "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; style-src 'unsafe-inline'\">"
         "<title>";
  Escape(out, base::Sprintf("%s %s \xE2\x80\x94 %s", view.suiteId, view.suiteVersion, view.executionId));
  out += "</title><style>";
  out += kStyle;
  out += "</style></head><body><header><h1>";
  Escape(out, view.suiteTitle.empty() ? view.suiteId : view.suiteTitle);
  out += "</h1><div class=\"sub\">";
  Escape(out, base::Sprintf("Test report of execution %s", view.executionId));
  if (!view.retryOf.empty()) Escape(out, base::Sprintf(", a retry of execution %s", view.retryOf));
  out += "</div></header><main>";
  Summary(out, view, t);
  Failures(out, root, logFiles, t);
  Timeline(out, view);
  Groups(out, root, logFiles);
  out += "</main></body></html>\n";
  return out;
}

}  // namespace

std::string RenderHtmlReport(const HtmlReportInput& in) {
  // A missing root renders as an empty suite, so the page still has its summary and timeline.
  static const JUnitTestSuiteResult kEmpty;
  // Without a log-file set every test links its own log, since nothing is checked on disk.
  return Render(in, in.root ? *in.root : kEmpty, in.logFiles ? &*in.logFiles : nullptr);
}

base::Status WriteHtmlReport(const std::string& execDir, const HtmlReportInput& in) {
  // The folder is created first so that the atomic write below has somewhere to go.
  if (auto s = base::file::MkdirAll(execDir, 0755); !s) return s;
  std::set<std::string> listed;
  // If the logs folder cannot be listed, the set stays empty and every test links to the main log.
  if (!in.logFiles) {
    if (auto entries = base::file::ListDir(base::path::Join(execDir, "logs")))
      for (const auto& e : *entries)
        if (!e.is_dir) listed.insert(e.name);
  }
  static const JUnitTestSuiteResult kEmpty;
  const std::string page = Render(in, in.root ? *in.root : kEmpty, in.logFiles ? &*in.logFiles : &listed);
  // Written atomically with mode 0644, into the execution folder next to the logs folder that the
  // links point into.
  return base::file::WriteFileAtomic(base::path::Join(execDir, kHtmlReportFileName), page, 0644);
}

}  // namespace report
