/*
 * Tests the syntax check's error text from end to end. Most cases give a text to
 * ValidateJsonSyntax and compare the whole message: the line, the 0-based character, the cause,
 * and the numbered excerpt of neighbouring lines. Other tests check that valid documents pass and
 * that a number past the double range is reported as invalid with no position. The last test
 * checks that nesting is accepted up to kMaxNestingDepth and refused one level past it.
 */
#include <gtest/gtest.h>

#include <string>

#include "jsonschema/jsonschema.h"
#include "jsonschema/value.h"

namespace jsonschema {
namespace {

// Turns a status into one string, so a pass and each failure can both be compared with EXPECT_EQ;
// "<valid>" marks success.
std::string SyntaxMessage(std::string_view text) {
  auto s = ValidateJsonSyntax(text);
  return s ? std::string("<valid>") : s.error().message();
}

// Builds the exact message ParseJson gives for a syntax error, so each case states only its
// position, cause and excerpt. Excerpt lines are "<n>\t<line>" joined by line feeds, with no line
// feed at the end; the final "\n" comes from the message format.
std::string At(int line, int character, const std::string& cause, const std::string& excerpt) {
  return "cannot parse json due to a syntax error at line " + std::to_string(line) + ", character " +
         std::to_string(character) + ": " + cause + ".\n\nRelevant JSON Content: \n\n" + excerpt + "\n";
}

struct SyntaxCase {
  const char* name;
  std::string text;
  std::string want;
};

TEST(ValidateJsonSyntaxTest, MessagesPointAtTheFault) {
  const SyntaxCase cases[] = {
      {"value missing before the closing brace of the last line", "{\n\"testPath\": \n}\n",
       At(3, 0, "invalid character '}' looking for beginning of value", "2\t\"testPath\": \n3\t}")},
      {"one-line document shows only its line", R"({"a" 1})",
       At(1, 5, "invalid character '1' after object key", "1\t{\"a\" 1}")},
      {"empty input", "", At(1, 0, "unexpected end of JSON input", "1\t")},
      {"only blanks", "  \n", At(1, 2, "unexpected end of JSON input", "1\t  ")},
      {"middle line shows its neighbours", "{\n\"a\": 1,\n\"b\": x,\n\"c\": 3\n}",
       At(3, 5, "invalid character 'x' looking for beginning of value", "2\t\"a\": 1,\n3\t\"b\": x,\n4\t\"c\": 3")},
      {"first line of several shows the next one", "{,\n}",
       At(1, 1, "invalid character ',' looking for beginning of object key string", "1\t{,\n2\t}")},
      {"a line feed inside a string is the faulty character", "{\"a\": \"x\n\"}",
       At(1, 8, "invalid character '\\n' in string literal", "1\t{\"a\": \"x\n2\t\"}")},
      {"text after the value", "{} x", At(1, 3, "invalid character 'x' after top-level value", "1\t{} x")},
      {"cut-off number", "[1.", At(1, 2, "invalid character ' ' after decimal point in numeric literal", "1\t[1.")},
      {"cut-off literal", "[tru", At(1, 3, "invalid character ' ' in literal true (expecting 'e')", "1\t[tru")},
      {"missing comma in an array", "[1 2]", At(1, 3, "invalid character '2' after array element", "1\t[1 2]")},
      {"missing comma in an object", "{\"a\":1 \"b\":2}",
       At(1, 7, "invalid character '\"' after object key:value pair", "1\t{\"a\":1 \"b\":2}")},
      {"leading zero", "[01]", At(1, 2, "invalid character '1' after array element", "1\t[01]")},
      {"bad escape", R"(["\x"])", At(1, 3, "invalid character 'x' in string escape code", "1\t[\"\\x\"]")},
      {"bad unicode escape", R"(["\u12g4"])",
       At(1, 6, "invalid character 'g' in \\u hexadecimal character escape", "1\t[\"\\u12g4\"]")},
      {"single quote is shown escaped", "['a']", At(1, 1, "invalid character '\\'' looking for beginning of value", "1\t['a']")},
      {"positions count characters, not bytes", "{\"\xC3\xA9\": x}",
       At(1, 6, "invalid character 'x' looking for beginning of value", "1\t{\"\xC3\xA9\": x}")},
      {"a stray non-ASCII byte reads as a code point", "\xC3\xA9",
       At(1, 0, "invalid character '\xC3\x83' looking for beginning of value", "1\t\xC3\xA9")},
      {"control bytes are escaped", std::string("[\x01]"),
       At(1, 1, "invalid character '\\x01' looking for beginning of value", "1\t[\x01]")},
      {"end of input inside an object after a final line feed", "{\n\"a\": 1\n",
       At(2, 6, "unexpected end of JSON input", "1\t{\n2\t\"a\": 1")},
  };
  for (const auto& c : cases) EXPECT_EQ(SyntaxMessage(c.text), c.want) << c.name;
}

// These cover a surrogate pair escape, blanks before and after the value, bare scalars, and
// 1e-400, which underflows but passes because only overflow is refused.
TEST(ValidateJsonSyntaxTest, ValidDocumentsPass) {
  for (const char* text : {"{}", " [1, -0.5e+3, true, false, null, \"\\u00e9\\ud83d\\ude00\"] \n", "0", "\"x\"",
                           "{\"a\":{\"b\":[{}]}}", "1e-400"})
    EXPECT_EQ(SyntaxMessage(text), "<valid>") << text;
}

// 1e400 matches the grammar but overflows a double, so the builder reports it as kOther and
// ParseJson uses its "invalid" wording with no position.
TEST(ValidateJsonSyntaxTest, NumberBeyondFloatRangeIsInvalidNotASyntaxError) {
  EXPECT_EQ(SyntaxMessage("{\"a\": [2, 1e400]}"),
            "cannot parse json because it is invalid: json: cannot unmarshal number 1e400 into Go value of type float64");
}

// Exactly kMaxNestingDepth opening brackets pass. One more fails at the extra bracket, whose
// 0-based character equals kMaxNestingDepth. Only the text before the first '.' is compared, which
// leaves out the excerpt, a line of all the brackets.
TEST(ValidateJsonSyntaxTest, NestingDepthIsLimited) {
  std::string ok(kMaxNestingDepth, '[');
  ok += std::string(kMaxNestingDepth, ']');
  EXPECT_EQ(SyntaxMessage(ok), "<valid>");
  std::string deep(kMaxNestingDepth + 1, '[');
  std::string msg = SyntaxMessage(deep);
  EXPECT_EQ(msg.substr(0, msg.find('.')),
            "cannot parse json due to a syntax error at line 1, character 10000: invalid character '[' exceeded max depth");
}

}  // namespace
}  // namespace jsonschema
