/*
 * Writes and reads JUnit XML for suite results. Writing walks the result structs into an
 * XmlWriter: a testsuites root, then one testsuite per group with its cases, any properties and
 * any group error, taking counts from the struct fields without recounting them. Reading parses
 * with pugixml and matches element and attribute names after any prefix ending in a colon. An
 * absent count attribute keeps the field's default, an empty one reads as zero, and decimal times
 * are rounded up to whole seconds. KindOf ranks a case's outcome, and DedupTestCases uses it to
 * merge repeated names.
 */
#include "vetra/report/junit.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <unordered_map>

#include <pugixml.hpp>

#include "base/format.h"
#include "base/strings.h"
#include "vetra/report/xml_writer.h"

namespace report {

// A failure outranks an error and an error outranks a skip, so a case carrying both a failure and
// an error counts as failed.
CaseKind KindOf(const JUnitTestCaseResult& c) {
  if (c.FailureMessage) return CaseKind::kFailed;
  if (!c.Error.empty()) return CaseKind::kError;
  if (c.Skipped) return CaseKind::kSkipped;
  return CaseKind::kPassed;
}

// Only a positive remainder rounds up: 1.5 s gives 2, while -1.5 s truncates to -1.
int64_t CeilSeconds(std::chrono::nanoseconds d) {
  int64_t ns = d.count();
  int64_t s = ns / 1'000'000'000;
  if (ns % 1'000'000'000 > 0) ++s;
  return s;
}

namespace {

using Attr = XmlWriter::Attr;

void WriteCase(XmlWriter& w, const JUnitTestCaseResult& c) {
  std::string time = c.Time != 0 ? std::to_string(c.Time) : "";
  w.Start("testcase", {{"classname", c.ClassName}, {"name", c.Name}, {"time", time, true}});
  // Child elements always follow the same order: failure, skipped, error, system-out, system-err.
  if (c.FailureMessage) w.Leaf("failure", c.FailureMessage->Message, {{"type", c.FailureMessage->Type}});
  if (c.Skipped) w.Leaf("skipped", c.Skipped->Message);
  if (!c.Error.empty()) w.Leaf("error", c.Error);
  if (!c.SystemOut.empty()) w.Leaf("system-out", c.SystemOut);
  if (!c.SystemErr.empty()) w.Leaf("system-err", c.SystemErr);
  w.End();
}

void WriteGroup(XmlWriter& w, const JUnitTestGroupResult& g) {
  std::string tests = std::to_string(g.Tests), failures = std::to_string(g.Failures), time = std::to_string(g.Time),
              disabled = std::to_string(g.Disabled), errors = std::to_string(g.Errors),
              skipped = std::to_string(g.Skipped);
  // The counts come straight from the group's fields, so they can disagree with the cases written
  // below.
  w.Start("testsuite", {{"name", g.Name},
                        {"package", g.Package},
                        {"tests", tests},
                        {"failures", failures},
                        {"time", time},
                        {"disabled", disabled},
                        {"errors", errors},
                        {"skipped", skipped}});
  for (const auto& c : g.TestCases) WriteCase(w, c);
  // Properties are written only when the optional is set, after every test case.
  if (g.GroupProperties) {
    w.Start("properties");
    for (const auto& p : g.GroupProperties->Properties) {
      w.Leaf("property", "", {{"name", p.Name, true}, {"value", p.Value, true}});
    }
    w.End();
  }
  if (!g.Error.empty()) w.Leaf("error", g.Error);
  w.End();
}

}  // namespace

void WriteJUnitXml(XmlWriter& w, const JUnitTestSuiteResult& root) {
  std::string time = std::to_string(root.Time), tests = std::to_string(root.Tests),
              failures = std::to_string(root.Failures), skipped = std::to_string(root.Skipped),
              errors = std::to_string(root.Errors), disabled = std::to_string(root.Disabled);
  w.Start("testsuites", {{"name", root.Name, true},
                         {"time", time},
                         {"tests", tests},
                         {"failures", failures},
                         {"skipped", skipped},
                         {"errors", errors},
                         {"disabled", disabled}});
  for (const auto& g : root.Groups) WriteGroup(w, g);
  w.End();
}

std::string MarshalJUnitReport(const JUnitTestSuiteResult& root) {
  XmlWriter w;
  WriteJUnitXml(w, root);
  return w.Take();
}

// ---- reading a test case's JUnit file ----

namespace {

// Drops a namespace prefix: "x:testcase" gives "testcase", and a name with no colon is returned
// whole.
std::string_view LocalName(const pugi::xml_node& n) {
  std::string_view name = n.name();
  auto colon = name.find(':');
  return colon == std::string_view::npos ? name : name.substr(colon + 1);
}

// The first attribute whose local name matches wins; with no match the empty attribute returned
// tests false.
pugi::xml_attribute FindAttr(const pugi::xml_node& n, std::string_view name) {
  for (auto a : n.attributes()) {
    std::string_view an = a.name();
    auto colon = an.find(':');
    if (colon != std::string_view::npos) an = an.substr(colon + 1);
    if (an == name) return a;
  }
  return {};
}

// The character data directly inside an element (text and CDATA), nested elements skipped.
std::string DirectText(const pugi::xml_node& n) {
  // Text inside nested elements is left out; the direct pieces are joined in document order.
  std::string out;
  for (auto c : n.children()) {
    if (c.type() == pugi::node_pcdata || c.type() == pugi::node_cdata) out += c.value();
  }
  return out;
}

// Surrounding spaces are trimmed and an empty value reads as 0. A single leading '+' is skipped
// because from_chars rejects it, and `p != e` rejects trailing junk: " 12 " gives 12, "12x" fails.
base::Status ParseInt(std::string_view text, std::string_view attr, int64_t* out) {
  std::string t = base::TrimSpace(text);
  if (t.empty()) {
    *out = 0;
    return base::Ok();
  }
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  auto [p, ec] = std::from_chars(b, e, *out);
  if (ec != std::errc() || p != e) return base::Err(base::Sprintf("invalid value %q for attribute %s", t, attr));
  return base::Ok();
}

// JUnit writers commonly give times like "0.253": accept a decimal and round it up.
base::Status ParseSeconds(std::string_view text, int64_t* out) {
  std::string t = base::TrimSpace(text);
  if (t.empty()) {
    *out = 0;
    return base::Ok();
  }
  const char* b = t.data();
  const char* e = t.data() + t.size();
  if (*b == '+') ++b;
  double d = 0;
  auto [p, ec] = std::from_chars(b, e, d, std::chars_format::general);
  if (ec != std::errc() || p != e || !std::isfinite(d) || std::fabs(d) > 9.0e15) {
    return base::Err(base::Sprintf("invalid value %q for attribute time", t));
  }
  *out = static_cast<int64_t>(std::ceil(d));
  return base::Ok();
}

// A missing attribute leaves `*out` untouched. Only "time" accepts decimals; every other count
// must be an integer.
base::Status IntAttr(const pugi::xml_node& n, std::string_view name, int64_t* out) {
  auto a = FindAttr(n, name);
  if (!a) return base::Ok();
  return name == "time" ? ParseSeconds(a.value(), out) : ParseInt(a.value(), name, out);
}

// The first failure, skipped and error child each win and later ones are ignored; for system-out
// and system-err the last one wins.
base::Status ReadCase(const pugi::xml_node& n, JUnitTestCaseResult& c) {
  if (auto a = FindAttr(n, "classname")) c.ClassName = a.value();
  if (auto a = FindAttr(n, "name")) c.Name = a.value();
  if (auto s = IntAttr(n, "time", &c.Time); !s) return s;
  for (auto child : n.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = LocalName(child);
    if (name == "failure" && !c.FailureMessage) {
      JUnitFailureMessage f;
      if (auto a = FindAttr(child, "type")) f.Type = a.value();
      f.Message = DirectText(child);
      c.FailureMessage = std::move(f);
    } else if (name == "skipped" && !c.Skipped) {
      c.Skipped = JUnitSkippedMessage{DirectText(child)};
    } else if (name == "error" && c.Error.empty()) {
      // An error element must never read as a pass: without text, its message attribute
      // (or the element's name) stands for it.
      c.Error = DirectText(child);
      if (c.Error.empty()) {
        auto m = FindAttr(child, "message");
        // <error message="boom"/> gives "boom", and a bare <error/> gives "error".
        c.Error = m && *m.value() ? m.value() : "error";
      }
    } else if (name == "system-out") {
      c.SystemOut = DirectText(child);
    } else if (name == "system-err") {
      c.SystemErr = DirectText(child);
    }
  }
  return base::Ok();
}

// Reading stops at the first bad count attribute or bad test case. A later properties or error
// element replaces an earlier one.
base::Status ReadGroup(const pugi::xml_node& n, JUnitTestGroupResult& g) {
  if (auto a = FindAttr(n, "name")) g.Name = a.value();
  if (auto a = FindAttr(n, "package")) g.Package = a.value();
  for (auto [name, field] : {std::pair<std::string_view, int64_t*>{"tests", &g.Tests},
                             {"failures", &g.Failures},
                             {"time", &g.Time},
                             {"disabled", &g.Disabled},
                             {"errors", &g.Errors},
                             {"skipped", &g.Skipped}}) {
    if (auto s = IntAttr(n, name, field); !s) return s;
  }
  for (auto child : n.children()) {
    if (child.type() != pugi::node_element) continue;
    std::string_view name = LocalName(child);
    if (name == "testcase") {
      JUnitTestCaseResult c;
      if (auto s = ReadCase(child, c); !s) return s;
      g.TestCases.push_back(std::move(c));
    } else if (name == "properties") {
      JUnitProperties props;
      for (auto p : child.children()) {
        if (p.type() != pugi::node_element || LocalName(p) != "property") continue;
        JUnitProperty prop;
        if (auto a = FindAttr(p, "name")) prop.Name = a.value();
        if (auto a = FindAttr(p, "value")) prop.Value = a.value();
        props.Properties.push_back(std::move(prop));
      }
      g.GroupProperties = std::move(props);
    } else if (name == "error") {
      g.Error = DirectText(child);
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<JUnitTestSuiteResult> ParseJUnitReport(std::string_view text) {
  pugi::xml_document doc;
  // CDATA is kept, entities are decoded and line endings are normalized; comments and processing
  // instructions are dropped.
  unsigned flags = pugi::parse_cdata | pugi::parse_escapes | pugi::parse_eol;
  pugi::xml_parse_result parsed = doc.load_buffer(text.data(), text.size(), flags, pugi::encoding_utf8);
  if (!parsed) return base::Err(base::Sprintf("XML syntax error at offset %d: %s", parsed.offset, parsed.description()));
  pugi::xml_node root = doc.document_element();
  // A document that parses but has no element, such as empty input, ends here.
  if (!root) return base::Err("EOF");
  if (LocalName(root) != "testsuites") {
    return base::Err(base::Sprintf("expected element type <testsuites> but have <%s>", root.name()));
  }
  JUnitTestSuiteResult out;
  if (auto a = FindAttr(root, "name")) out.Name = a.value();
  for (auto [name, field] : {std::pair<std::string_view, int64_t*>{"time", &out.Time},
                             {"tests", &out.Tests},
                             {"failures", &out.Failures},
                             {"skipped", &out.Skipped},
                             {"errors", &out.Errors},
                             {"disabled", &out.Disabled}}) {
    // Returns the status's error, wrapped as this function's Result type.
    if (auto s = IntAttr(root, name, field); !s) return base::Err(s.error());
  }
  for (auto child : root.children()) {
    // Only testsuite children are read; other elements and text are skipped.
    if (child.type() != pugi::node_element || LocalName(child) != "testsuite") continue;
    JUnitTestGroupResult g;
    if (auto s = ReadGroup(child, g); !s) return base::Err(s.error());
    out.Groups.push_back(std::move(g));
  }
  return out;
}

// Duplicates are matched by Name only. Each name keeps the slot of its first appearance, and a
// later passing copy replaces the kept one while other later copies are dropped: [a failed, b, a
// passed] gives [a passed, b], and [a passed, a failed] gives [a passed].
std::vector<JUnitTestCaseResult> DedupTestCases(std::vector<JUnitTestCaseResult> cases) {
  std::vector<JUnitTestCaseResult> kept;
  kept.reserve(cases.size());
  std::unordered_map<std::string, size_t> index;
  for (auto& c : cases) {
    auto it = index.find(c.Name);
    if (it == index.end()) {
      index.emplace(c.Name, kept.size());
      kept.push_back(std::move(c));
    } else if (KindOf(c) == CaseKind::kPassed) {
      kept[it->second] = std::move(c);
    }
  }
  return kept;
}

}  // namespace report
