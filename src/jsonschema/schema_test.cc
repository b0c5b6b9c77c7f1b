#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "jsonschema/formats.h"
#include "jsonschema/jsonschema.h"
#include "platform/thread.h"

namespace jsonschema {
namespace {

// The record's text form for a document that violates the schema.
std::string Violations(std::initializer_list<std::string> lines) {
  std::string out = "2 - The document is not compatible with schema. \n see errors : \n";
  for (const auto& l : lines) out += "- " + l + "\n";
  return out;
}

std::string Outcome(std::string_view schema, std::string_view doc) {
  auto e = ValidateJsonAgainstSchema(doc, schema);
  return e ? e->str() : "<valid>";
}

struct Case {
  const char* name;
  const char* schema;
  const char* doc;
  std::string want;
};

TEST(ValidateJsonAgainstSchemaTest, ViolationsAreListedWithLocations) {
  const Case cases[] = {
      {"required at the root", R"({"type":"object","required":["title"]})", "{}", Violations({"(root): title is required"})},
      {"several violations in order", R"({"required":["id","title","details"]})", R"({"title":"t"})",
       Violations({"(root): id is required", "(root): details is required"})},
      {"type of a member", R"({"properties":{"a":{"type":"string"}}})", R"({"a":5})",
       Violations({"a: Invalid type. Expected: string, given: integer"})},
      {"list of types", R"({"type":["string","null"]})", "1.5",
       Violations({"(root): Invalid type. Expected: [string,null], given: number"})},
      {"null is a type of its own", R"({"properties":{"a":{"type":"object"}}})", R"({"a":null})",
       Violations({"a: Invalid type. Expected: object, given: null"})},
      {"whole floats are integers", R"({"type":"integer"})", "1.0", "<valid>"},
      {"enum names the field", R"({"properties":{"m":{"enum":["environment"]}}})", R"({"m":"x"})",
       Violations({"m: m must be one of the following: \"environment\""})},
      {"enum lists values canonically", R"({"enum":[1.0,"a",null,{"b":1,"a":2}]})", "2",
       Violations({"(root): (root) must be one of the following: 1, \"a\", null, {\"a\":2,\"b\":1}"})},
      {"enum compares numbers by value", R"({"enum":[1]})", "1.00", "<valid>"},
      {"minLength counts characters", R"({"minLength":3})", "\"\xC3\xA9\xC3\xA9\"",
       Violations({"(root): String length must be greater than or equal to 3"})},
      {"three two-byte characters are long enough", R"({"minLength":3,"maxLength":3})", "\"\xC3\xA9\xC3\xA9\xC3\xA9\"",
       "<valid>"},
      {"maxLength", R"({"maxLength":2})", "\"abc\"", Violations({"(root): String length must be less than or equal to 2"})},
      {"pattern", R"({"pattern":"^[^:]+$"})", "\"a:b\"", Violations({"(root): Does not match pattern '^[^:]+$'"})},
      {"pattern is a search", R"({"pattern":"b"})", "\"abc\"", "<valid>"},
      {"minimum", R"({"minimum":1,"maximum":65535})", "0", Violations({"(root): Must be greater than or equal to 1"})},
      {"maximum", R"({"minimum":1,"maximum":65535})", "70000", Violations({"(root): Must be less than or equal to 65535"})},
      {"exclusive minimum", R"({"minimum":0,"exclusiveMinimum":true})", "0", Violations({"(root): Must be greater than 0"})},
      {"exclusive maximum", R"({"maximum":2.5,"exclusiveMaximum":true})", "2.5", Violations({"(root): Must be less than 2.5"})},
      {"multipleOf is exact", R"({"multipleOf":0.1})", "0.3", "<valid>"},
      {"multipleOf", R"({"multipleOf":0.1})", "0.35", Violations({"(root): Must be a multiple of 0.1"})},
      {"array items are located by index",
       R"({"properties":{"devices":{"type":"array","items":{"type":"object","required":["id"]}}}})",
       R"({"devices":[{"id":"a"},{}]})", Violations({"devices.1: id is required"})},
      {"minItems", R"({"minItems":1})", "[]", Violations({"(root): Array must have at least 1 items"})},
      {"maxItems", R"({"maxItems":1})", "[1,2]", Violations({"(root): Array must have at most 1 items"})},
      {"uniqueItems compares values", R"({"uniqueItems":true})", R"([1, 1.0, {"a":1,"b":2}, {"b":2,"a":1}, "1"])",
       Violations({"(root): array items must be unique", "(root): array items must be unique"})},
      {"additionalProperties false", R"({"properties":{"a":{}},"additionalProperties":false})", R"({"a":1,"b":2,"c":3})",
       Violations({"(root): Additional property b is not allowed", "(root): Additional property c is not allowed"})},
      {"additionalProperties schema", R"({"additionalProperties":{"type":"string"}})", R"({"x":1})",
       Violations({"x: Invalid type. Expected: string, given: integer"})},
      {"patternProperties", R"({"patternProperties":{"^s_":{"type":"string"}},"additionalProperties":false})",
       R"({"s_a":1,"b":true})",
       Violations({"s_a: Invalid type. Expected: string, given: integer", "(root): Additional property b is not allowed"})},
      {"dependencies", R"({"dependencies":{"a":["b"],"c":{"required":["d"]}}})", R"({"a":1,"c":2})",
       Violations({"(root): Has a dependency on b", "(root): d is required"})},
      {"positional items", R"({"items":[{"type":"string"}],"additionalItems":false})", R"(["a",1])",
       Violations({"(root): No additional items allowed on array"})},
      {"minProperties", R"({"minProperties":2})", R"({"a":1})", Violations({"(root): Must have at least 2 properties"})},
      {"maxProperties", R"({"maxProperties":0})", R"({"a":1})", Violations({"(root): Must have at most 0 properties"})},
      {"allOf lists the failing parts first", R"({"allOf":[{"type":"string"},{"minLength":2}]})", "\"a\"",
       Violations({"(root): String length must be greater than or equal to 2", "(root): Must validate all the schemas (allOf)"})},
      {"anyOf adds the closest alternative", R"({"anyOf":[{"type":"string"},{"type":"integer"}]})", "1.5",
       Violations({"(root): Must validate at least one schema (anyOf)", "(root): Invalid type. Expected: string, given: number"})},
      {"not", R"({"not":{"type":"string"}})", "\"a\"", Violations({"(root): Must not validate the schema (not)"})},
      {"oneOf matching twice", R"({"oneOf":[{"type":"string"},{"minLength":1}]})", "\"a\"",
       Violations({"(root): Does not match a valid configuration format"})},
      {"oneOf matching none adds the closest alternative",
       R"({"properties":{"auth":{"oneOf":[{"required":["method"],"properties":{"method":{"enum":["a"]}}},{"required":["method","x","y"]}]}}})",
       R"({"auth":{"method":"b"}})",
       Violations({"auth: Does not match a valid configuration format", "auth.method: auth.method must be one of the following: \"a\""})},
      {"references into definitions, recursively",
       R"({"definitions":{"node":{"type":"object","properties":{"children":{"type":"array","items":{"$ref":"#/definitions/node"}},"name":{"type":"string"}}}},"$ref":"#/definitions/node"})",
       R"({"children":[{"name":"a"},{"children":[{"name":1}]}]})",
       Violations({"children.1.children.0.name: Invalid type. Expected: string, given: integer"})},
      {"reference to the root", R"({"type":"object","properties":{"next":{"$ref":"#"},"v":{"type":"integer"}}})",
       R"({"next":{"next":{"v":"x"}}})", Violations({"next.next.v: Invalid type. Expected: integer, given: string"})},
      {"reference by escaped pointer and anchor",
       R"({"definitions":{"a/b":{"type":"string"},"c":{"id":"#c","type":"integer"}},"properties":{"x":{"$ref":"#/definitions/a~1b"},"y":{"$ref":"#c"}}})",
       R"({"x":1,"y":"z"})",
       Violations({"x: Invalid type. Expected: string, given: integer", "y: Invalid type. Expected: integer, given: string"})},
      {"keywords beside a reference are ignored", R"({"definitions":{"s":{"type":"string"}},"$ref":"#/definitions/s","minLength":5})",
       "\"a\"", "<valid>"},
      {"format ipv4", R"({"format":"ipv4"})", "\"1.2.3\"", Violations({"(root): Does not match format 'ipv4'"})},
      {"format ipv6", R"({"format":"ipv6"})", "\"::1\"", "<valid>"},
      {"unknown formats accept everything", R"({"format":"no-such-format"})", "\"x\"", "<valid>"},
      {"unknown keywords are ignored", R"({"const":1,"x-note":"y"})", "2", "<valid>"},
  };
  for (const auto& c : cases) EXPECT_EQ(Outcome(c.schema, c.doc), c.want) << c.name;
}

TEST(ValidateJsonAgainstSchemaTest, SchemaThatCannotBeLoadedIsCodeOne) {
  const std::pair<const char*, const char*> cases[] = {
      {"{", "1 - unexpected EOF"},
      {"", "1 - EOF"},
      {"[]", "1 - schema is invalid"},
      {R"({"$schema":1})", "1 - $schema must be of type string"},
      {R"({"type":"strin"})",
       "1 - has a primitive type that is NOT VALID -- given: /strin/ Expected valid values are:[array boolean integer "
       "number null object string]"},
      {R"({"type":["string","string"]})", "1 - string type is duplicated"},
      {R"({"minLength":-1})", "1 - minLength must be greater than or equal to 0"},
      {R"({"minLength":1.5})", "1 - minLength must be of an integer"},
      {R"({"minLength":2,"maxLength":1})", "1 - minLength cannot be greater than maxLength"},
      {R"({"pattern":"("})", "1 - pattern must be a valid regex"},
      {R"({"patternProperties":{"(":{}}})", "1 - Invalid regex pattern '('"},
      {R"({"required":"a"})", "1 - required must be of an array"},
      {R"({"required":["a","a"]})", "1 - required items must be unique"},
      {R"({"enum":[1,1.0]})", "1 - enum items must be unique"},
      {R"({"exclusiveMinimum":true})", "1 - exclusiveMinimum cannot be used without minimum"},
      {R"({"minimum":0,"exclusiveMinimum":1})", "1 - Invalid type. Expected: boolean, given: exclusiveMinimum"},
      {R"({"multipleOf":0})", "1 - multipleOf must be strictly greater than 0"},
      {R"({"properties":{"a":true}})", "1 - Expected: %expected%, given: Invalid JSON"},
      {R"({"items":1})", "1 - Invalid type. Expected: schema/array of schemas, given: items"},
      {R"({"$ref":"#/definitions/missing"})", "1 - Object has no key 'definitions'"},
      {R"({"$ref":"#nowhere"})", "1 - Reference #nowhere cannot be resolved"},
      {R"({"definitions":{"a":{"$ref":"#/definitions/b"},"b":{"$ref":"#/definitions/a"}},"$ref":"#/definitions/a"})",
       "1 - schema references form a loop that never reaches a schema"},
      {R"({"definitions":{"bad":{"type":5}}})", "1 - Invalid type. Expected: string/array of strings, given: type"},
  };
  for (auto [schema, want] : cases) EXPECT_EQ(Outcome(schema, "{}"), want) << schema;
}

TEST(ValidateJsonAgainstSchemaTest, DocumentThatCannotBeLoadedIsCodeOne) {
  EXPECT_EQ(Outcome("{}", "{\"a\":"), "1 - unexpected EOF");
  EXPECT_EQ(Outcome("{}", ""), "1 - EOF");
}

TEST(ValidateJsonAgainstSchemaTest, EndlessSelfReferenceIsRefusedNotFollowed) {
  std::string out = Outcome(R"({"anyOf":[{"$ref":"#"}]})", "1");
  EXPECT_EQ(out, "1 - the document is nested too deeply to be validated against the schema");
}

TEST(ValidateJsonAgainstSchemaTest, DeepInputIsValidatedOrRefusedWithoutCrashing) {
  const char* recursive = R"({"type":"array","items":{"$ref":"#"}})";
  EXPECT_EQ(Outcome(recursive, std::string(400, '[') + std::string(400, ']')), "<valid>");
  EXPECT_EQ(Outcome(recursive, std::string(10000, '[') + std::string(10000, ']')),
            "1 - the document is nested too deeply to be validated against the schema");
  std::string deep_schema;
  for (int i = 0; i < 300; ++i) deep_schema += R"({"items":)";
  deep_schema += "{}" + std::string(300, '}');
  EXPECT_EQ(Outcome(deep_schema, "[]"), "1 - schema is nested too deeply");
}

// A local listener stands in for a schema server: a remote reference must not reach it.
TEST(ValidateJsonAgainstSchemaTest, RemoteReferencesAreRefusedWithoutFetching) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(listen(fd, 4), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::string url = "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/schema.json";

  for (std::string ref : {url + "#/definitions/a", std::string("file:///etc/passwd"), std::string("other.json#/a"),
                          std::string("http://json-schema.org/draft-04/schema#")}) {
    std::string schema = R"({"properties":{"a":{"$ref":")" + ref + R"("}}})";
    EXPECT_EQ(Outcome(schema, R"({"a":1})"),
              "1 - Reference " + ref + " is not allowed: only references within the schema document are followed");
  }
  fcntl(fd, F_SETFL, O_NONBLOCK);
  EXPECT_LT(accept(fd, nullptr, nullptr), 0) << "the validator connected to the schema server";
  close(fd);
}

TEST(ValidateJsonAgainstSchemaTest, ReferenceThroughTheSchemaOwnIdStaysLocal) {
  const char* schema =
      R"({"id":"http://example.com/root.json","definitions":{"s":{"type":"string"}},"properties":{"a":{"$ref":"http://example.com/root.json#/definitions/s"}}})";
  EXPECT_EQ(Outcome(schema, R"({"a":1})"), Violations({"a: Invalid type. Expected: string, given: integer"}));
}

TEST(ValidateTest, SyntaxFirstThenSchema) {
  const char* schema = R"({"required":["title"]})";
  auto bad_syntax = Validate(schema, "{");
  ASSERT_FALSE(bad_syntax);
  EXPECT_EQ(bad_syntax.error().message().rfind("cannot parse json due to a syntax error at line 1, character 0: unexpected end", 0), 0u);
  auto violation = Validate(schema, "{}");
  ASSERT_FALSE(violation);
  EXPECT_EQ(violation.error().message(), Violations({"(root): title is required"}));
  EXPECT_TRUE(Validate(schema, R"({"title":"x"})"));
}

TEST(SchemaTest, StructuredViolationsAndSharedCompilation) {
  auto a = CachedSchema(R"({"required":["x"],"properties":{"y":{"type":"boolean"}}})");
  ASSERT_TRUE(a);
  auto b = CachedSchema(R"({"required":["x"],"properties":{"y":{"type":"boolean"}}})");
  ASSERT_TRUE(b);
  EXPECT_EQ(a->get(), b->get());
  auto v = (*a)->Check(R"({"y":"no"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->size(), 2u);
  EXPECT_EQ((*v)[0].kind, MessageKind::kRequired);
  EXPECT_EQ((*v)[0].field, "(root)");
  EXPECT_EQ((*v)[1].kind, MessageKind::kInvalidType);
  EXPECT_EQ((*v)[1].str(), "y: Invalid type. Expected: boolean, given: string");
}

TEST(SchemaTest, ConcurrentValidationOfOneSchema) {
  const std::string schema = R"({"type":"array","items":{"type":"object","required":["id"],"properties":{"id":{"type":"string","pattern":"^d"}}}})";
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.push_back(platform::StartThread("validate", [&, t] {
      for (int i = 0; i < 200; ++i) {
        if (ValidateJsonAgainstSchema(R"([{"id":"d1"},{"id":"d2"}])", schema)) ++failures[t];
        auto e = ValidateJsonAgainstSchema(R"([{"id":"x"}])", schema);
        if (!e || e->str() != Violations({"0.id: Does not match pattern '^d'"})) ++failures[t];
      }
    }));
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(MessageTableTest, OnlyOneOfIsReplaced) {
  EXPECT_EQ(MessageTemplate(MessageKind::kNumberOneOf), "Does not match a valid configuration format");
  EXPECT_EQ(MessageTemplate(MessageKind::kNumberAnyOf), "Must validate at least one schema (anyOf)");
  EXPECT_EQ(MessageKindName(MessageKind::kParseError), "ParseError");
  EXPECT_EQ(Message(MessageKind::kRequired, {{"property", "title"}}), "title is required");
  EXPECT_EQ(Message(MessageKind::kErrorFormat, {{"field", "(root)"}}), "(root): <no value>");
}

}  // namespace
}  // namespace jsonschema

namespace jsonschema {
namespace {

TEST(FormatTest, CheckersAcceptWhatTheirFormatAllows) {
  const std::tuple<const char*, const char*, bool> cases[] = {
      {"ipv4", "192.168.1.20", true},      {"ipv4", "01.2.3.4", false},        {"ipv4", "1.2.3", false},
      {"ipv4", "fe80::1", false},          {"ipv6", "fe80::1", true},          {"ipv6", "::ffff:10.0.0.1", true},
      {"ipv6", "10.0.0.1", false},         {"ipv6", "fe80::1%eth0", false},    {"hostname", "dut-1.lab.example", true},
      {"hostname", "-dut", false},         {"hostname", "a_b", false},         {"date", "2024-02-29", true},
      {"date", "2023-02-29", false},       {"date", "2024-13-01", false},      {"time", "07:05:09", true},
      {"time", "24:00:00", false},         {"date-time", "2024-01-02T03:04:05.25+01:00", true},
      {"date-time", "2024-01-02T03:04:05", false},                             {"date-time", "2024-01-02", true},
      {"uuid", "0F8FAD5B-D9CB-469F-A165-70867728950E", true},                  {"uuid", "0f8fad5b-d9cb", false},
      {"regex", "^a+$", true},             {"regex", "(", false},              {"email", "anything", true},
  };
  for (const auto& [format, value, want] : cases) EXPECT_EQ(CheckFormat(format, value), want) << format << " " << value;
}

}  // namespace
}  // namespace jsonschema
