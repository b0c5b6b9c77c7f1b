/*
 * Checks the escaping of markup, line breaks, control bytes and malformed UTF-8, the writer's
 * layout, and that a parser reads the escaped text back unchanged.
 */
#include "vetra/report/xml_writer.h"

#include <gtest/gtest.h>

#include <pugixml.hpp>

namespace report {
namespace {

TEST(XmlEscapeTest, EscapesMarkupAndReplacesIllegalCharacters) {
  struct Case {
    std::string in, want;
  } cases[] = {
      {"plain text", "plain text"},
      {"a<b>&\"c\"'d'", "a&lt;b&gt;&amp;&#34;c&#34;&#39;d&#39;"},
      {"line1\nline2\r\tx", "line1&#xA;line2&#xD;&#x9;x"},
      {std::string("nul\0bell\x07", 9), "nul\xEF\xBF\xBD" "bell\xEF\xBF\xBD"},
      {"caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80", "caf\xC3\xA9 \xE2\x9C\x93 \xF0\x9F\x98\x80"},  // valid UTF-8 kept
      {"bad\xC3(", "bad\xEF\xBF\xBD("},                         // truncated sequence
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong form
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // surrogate
      {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},                         // U+FFFE
  };
  for (const auto& c : cases) EXPECT_EQ(XmlEscape(c.in), c.want) << c.in;
}

TEST(XmlWriterTest, OneElementPerLineWithTabIndentation) {
  XmlWriter w;
  // The omitEmpty attribute with an empty value is left out; the plain empty one is written.
  w.Start("root", {{"a", "1"}, {"empty", "", true}, {"kept", ""}});
  w.Leaf("leaf", "text");
  w.Leaf("none", "");
  w.Start("inner");
  w.Leaf("deep", "x\ny", {{"k", "<v>"}});
  w.End();
  // An element with no children closes on its own line, like a leaf.
  w.Start("emptyParent");
  w.End();
  w.End();
  EXPECT_EQ(w.str(),
            "<root a=\"1\" kept=\"\">\n"
            "\t<leaf>text</leaf>\n"
            "\t<none></none>\n"
            "\t<inner>\n"
            "\t\t<deep k=\"&lt;v&gt;\">x&#xA;y</deep>\n"
            "\t</inner>\n"
            "\t<emptyParent></emptyParent>\n"
            "</root>");
}

TEST(XmlWriterTest, OutputParsesBackToTheSameText) {
  std::string nasty = "step \"1\" & <2>\n\ttab\r\x01 end \xFF";
  XmlWriter w;
  w.Start("r", {{"attr", nasty}});
  w.Text(nasty);
  w.End();
  pugi::xml_document doc;
  // Attribute whitespace normalization is turned off so the line break, tab and carriage return in
  // the attribute come back as written.
  ASSERT_TRUE(doc.load_string(w.str().c_str(), pugi::parse_default & ~pugi::parse_wconv_attribute));
  // The 0x01 byte and the lone 0xFF byte each read back as U+FFFD.
  std::string want = "step \"1\" & <2>\n\ttab\r\xEF\xBF\xBD end \xEF\xBF\xBD";
  EXPECT_EQ(std::string(doc.child("r").text().get()), want);
  EXPECT_EQ(std::string(doc.child("r").attribute("attr").value()), want);
}

}  // namespace
}  // namespace report
