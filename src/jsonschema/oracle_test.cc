// Agreement with independent judges of draft-04: another validator on a table of schemas
// and documents, and the language-neutral draft-04 test suite where it is installed.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <valijson/adapters/nlohmann_json_adapter.hpp>
#include <valijson/schema.hpp>
#include <valijson/schema_parser.hpp>
#include <valijson/validator.hpp>
#include <vector>

#include "jsonschema/jsonschema.h"

namespace jsonschema {
namespace {

namespace fs = std::filesystem;

// The reference verdict.
bool OracleValid(const std::string& schema_text, const std::string& doc_text) {
  // nlohmann::json::parse throws on malformed text, so every schema and document in the tables
  // must be well-formed JSON.
  nlohmann::json schema_json = nlohmann::json::parse(schema_text);
  nlohmann::json doc_json = nlohmann::json::parse(doc_text);
  valijson::Schema schema;
  // The reference parser is set to draft-04 so that both sides read the same keyword set.
  valijson::SchemaParser parser(valijson::SchemaParser::kDraft4);
  valijson::adapters::NlohmannJsonAdapter schema_adapter(schema_json);
  parser.populateSchema(schema_adapter, schema);
  valijson::Validator validator;
  valijson::adapters::NlohmannJsonAdapter doc_adapter(doc_json);
  // With a null results pointer only the verdict is computed; the oracle's messages are never
  // compared.
  return validator.validate(schema, doc_adapter, nullptr);
}

// Our verdict; a schema or document we cannot load fails the test.
bool OurValid(const std::string& schema_text, const std::string& doc_text) {
  // Goes through CachedSchema, so a schema shared by many documents is compiled once, and the
  // cache is exercised as well.
  auto schema = CachedSchema(schema_text);
  EXPECT_TRUE(schema) << schema_text << ": " << schema.error().message();
  if (!schema) return false;
  // Check parses the document text itself; an empty violation list means valid.
  auto v = (*schema)->Check(doc_text);
  EXPECT_TRUE(v) << doc_text;
  // A document that cannot be read has already failed the EXPECT above. Returning false makes the
  // row fail too whenever the oracle says valid.
  return v && v->empty();
}

// Reads the whole file as text; the schema files are passed on unparsed.
std::string ReadFile(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// One schema with documents that both pass and fail it, so that both verdicts get compared.
struct Table {
  std::string schema;
  std::vector<std::string> docs;
};

// Each row targets one keyword group with edge cases. "b":2.5 against integer; [[1],[1]] and
// objects with reordered members for uniqueItems; "[0,false]" and ["1",1] for equality across
// types; 9.75 against multipleOf 0.5; "ax-" against an anchored pattern property; recursion
// through "$ref":"#".
std::vector<Table> KeywordTable() {
  return {
      {R"({"type":"object","required":["a","b"],"properties":{"a":{"type":"string","minLength":2,"maxLength":4},"b":{"type":"integer","minimum":1,"maximum":10}}})",
       {R"({"a":"xy","b":3})", R"({"a":"x","b":3})", R"({"a":"xyzuv","b":3})", R"({"a":"xy","b":0})", R"({"a":"xy","b":11})",
        R"({"a":"xy"})", R"({"a":"xy","b":2.5})", "[]", "\"s\""}},
      {R"({"enum":["x",1,null,[1,2],{"k":true}]})",
       {"\"x\"", "1", "null", "[1,2]", R"({"k":true})", "\"y\"", "2", "[2,1]", R"({"k":false})", "false"}},
      {R"({"items":{"type":"number"},"minItems":1,"maxItems":3,"uniqueItems":true})",
       {"[1]", "[]", "[1,2,3,4]", "[1,1]", "[\"a\"]", "[1,2.5]", "[[1],[1]]"}},
      {R"({"uniqueItems":true})", {R"([{"a":1,"b":[1,2]},{"b":[1,2],"a":1}])", R"([{"a":1},{"a":2}])", R"(["1",1])", "[0,false]"}},
      {R"({"items":[{"type":"string"},{"type":"boolean"}],"additionalItems":false})",
       {R"(["a",true])", R"(["a",true,1])", "[1]", "[]", R"(["a"])"}},
      {R"({"items":[{"type":"string"}],"additionalItems":{"type":"integer"}})", {R"(["a",1,2])", R"(["a",1,"b"])"}},
      {R"({"properties":{"p":{}},"patternProperties":{"^x-":{"type":"string"}},"additionalProperties":{"type":"boolean"}})",
       {R"({"p":1,"x-a":"s","z":true})", R"({"x-a":1})", R"({"z":"no"})", R"({"ax-":"no"})"}},
      {R"({"dependencies":{"a":["b","c"],"d":{"properties":{"e":{"type":"string"}}}}})",
       {R"({"a":1,"b":1,"c":1})", R"({"a":1,"b":1})", R"({"d":1,"e":"s"})", R"({"d":1,"e":2})", R"({"e":2})"}},
      {R"({"minProperties":1,"maxProperties":2})", {"{}", R"({"a":1})", R"({"a":1,"b":2,"c":3})", "[]"}},
      {R"({"allOf":[{"type":"string"},{"maxLength":3}]})", {"\"ab\"", "\"abcd\"", "1"}},
      {R"({"anyOf":[{"type":"string","minLength":3},{"type":"integer"}]})", {"\"abc\"", "\"ab\"", "5", "5.5"}},
      {R"({"oneOf":[{"type":"integer"},{"minimum":2}]})", {"1", "3", "2.5", "\"x\""}},
      {R"({"not":{"enum":[1,2]}})", {"1", "3"}},
      {R"({"multipleOf":0.5,"minimum":0,"exclusiveMinimum":true,"maximum":10,"exclusiveMaximum":true})",
       {"0", "0.5", "10", "9.5", "9.75", "1", "-1"}},
      {R"({"minimum":-5,"maximum":-1})", {"-5", "-1", "-5.5", "0"}},
      {R"({"pattern":"^[a-z]+[0-9]$"})", {"\"abc1\"", "\"1abc\"", "5"}},
      {R"({"definitions":{"pos":{"type":"integer","minimum":0}},"properties":{"a":{"$ref":"#/definitions/pos"},"list":{"type":"array","items":{"$ref":"#/definitions/pos"}}}})",
       {R"({"a":1,"list":[0,2]})", R"({"a":-1})", R"({"list":[1,-2]})"}},
      {R"({"type":"object","properties":{"children":{"type":"array","items":{"$ref":"#"}},"v":{"type":"string"}},"additionalProperties":false})",
       {R"({"children":[{"v":"a","children":[]}]})", R"({"children":[{"w":1}]})", R"({"children":[{"children":[{"v":2}]}]})"}},
      {R"({"type":["string","null","array"]})", {"\"a\"", "null", "[]", "1", "{}", "true"}},
      {R"({"properties":{"a":{"type":"boolean"}},"required":["a"],"additionalProperties":false,"minProperties":1})",
       {R"({"a":true})", R"({"a":"true"})", R"({"b":true})", "{}"}},
  };
}

// Only validity is compared, never messages or violation counts.
TEST(OracleTest, AgreesWithAnIndependentValidatorOnTheKeywordTable) {
  int compared = 0;
  for (const auto& t : KeywordTable()) {
    for (const auto& doc : t.docs) {
      EXPECT_EQ(OurValid(t.schema, doc), OracleValid(t.schema, doc)) << "schema " << t.schema << "\ndocument " << doc;
      ++compared;
    }
  }
  // The rows hold 93 documents (9+10+7+4+5+2+4+5+4+3+4+4+2+7+4+3+3+3+6+4). The floor of 80 catches
  // a table that loses rows by mistake.
  EXPECT_GT(compared, 80);
}

// VETRA_SOURCE_DIR takes precedence; without it the path is two directories above the working
// directory.
fs::path SourceDir() {
  const char* dir = std::getenv("VETRA_SOURCE_DIR");
  return dir ? fs::path(dir) : fs::current_path() / "../..";
}

TEST(OracleTest, AgreesWithAnIndependentValidatorOnTheBuiltInSchemas) {
  fs::path dir = SourceDir() / "src/vetra/assets/schemas";
  // Stops at once when the schema directory is not found, rather than comparing against schemas
  // read as empty text.
  ASSERT_TRUE(fs::is_directory(dir)) << dir;
  const std::vector<std::pair<std::string, std::vector<std::string>>> docs = {
      {"configSchema.json",
       {R"({"log":{"location":"../logs"},"configFiles":{"root":"../configs","device":"../configs/device.json"},"testPath":"../tests","reportPath":"../results"})",
        R"({"log":{"location":""},"configFiles":{"device":"d"},"testPath":"t","reportPath":"r"})",
        R"({"log":{"location":"l"},"configFiles":{"device":"d"},"testPath":"t","reportPath":"r","auth":{"method":"file"}})",
        R"({"log":{"location":"l"},"configFiles":{"device":"d"},"testPath":"t","reportPath":"r","auth":{"method":"file","credentials":{"profile":"default"}}})",
        R"({"log":{"location":"l"},"configFiles":{"device":"d"},"testPath":"t","reportPath":"r","auth":{"method":"environment"}})",
        R"({"log":{"location":"l"},"configFiles":{"device":"d"},"reportPath":"r"})"}},
      {"deviceSchema.json",
       {R"([{"id":"pool","sku":"s","devices":[{"id":"d1","connectivity":{"protocol":"ssh","ip":"127.0.0.1","port":2222,"auth":{"method":"pki","credentials":{"user":"u","privKeyPath":"/k"}}}}]}])",
        R"([{"id":"pool","sku":"s","devices":[{"id":"d1","connectivity":{"protocol":"docker","containerId":"c1"}}]}])",
        R"([{"id":"pool","sku":"s","devices":[{"id":"d1","connectivity":{"protocol":"uart"}}]}])",
        R"([{"id":"pool","devices":[]}])"}},
      {"testSchema.json",
       {R"({"id":"t","title":"T","details":"D","execution":{"timeout":1000,"mac":{"cmd":"a"},"linux":{"cmd":"b","args":["x"]},"win":{"cmd":"c"}}})",
        R"({"id":"t","title":"T","details":"D","requiredResources":[{"name":"a:b"}],"execution":{"timeout":1000,"mac":{"cmd":"a"},"linux":{"cmd":"b"},"win":{"cmd":"c"}}})"}},
  };
  // Each schema file is read once and checked against every document listed for it.
  for (const auto& [file, list] : docs) {
    std::string schema = ReadFile(dir / file);
    for (const auto& doc : list)
      EXPECT_EQ(OurValid(schema, doc), OracleValid(schema, doc)) << file << "\ndocument " << doc;
  }
}

// The language-neutral draft-04 suite (Debian package json-schema-test-suite). Groups whose
// schema reaches outside itself are refused by design and not counted.
TEST(OracleTest, PassesTheDraft4TestSuite) {
  // Fixed install path of the suite's draft-04 cases; the test is skipped when that path is
  // absent.
  fs::path dir = "/usr/share/json-schema-test-suite/tests/draft4";
  if (!fs::is_directory(dir)) GTEST_SKIP() << "draft-04 test suite not installed";
  int passed = 0, refused = 0;
  for (const auto& entry : fs::directory_iterator(dir)) {
    // Only .json files hold test groups; other entries are skipped.
    if (!entry.is_regular_file() || entry.path().extension() != ".json") continue;
    nlohmann::json groups = nlohmann::json::parse(ReadFile(entry.path()));
    for (const auto& group : groups) {
      // Re-serialized with dump because Compile takes text. The schema is compiled afresh per
      // group rather than through the cache.
      std::string schema_text = group["schema"].dump();
      auto schema = Schema::Compile(schema_text);
      // Refused groups are recognised by the wording of Resolve's refusal in schema.cc. Changing
      // that message would turn every such group into a failure below.
      if (!schema && schema.error().message().find("only references within the schema document") != std::string::npos) {
        ++refused;
        continue;
      }
      // Any other compile failure ends the test, naming the file and group.
      ASSERT_TRUE(schema) << entry.path().filename() << " / " << group["description"] << ": " << schema.error().message();
      for (const auto& test : group["tests"]) {
        // A case's data that cannot be read or is nested too deeply stops the test at the next
        // line.
        auto v = (*schema)->Check(test["data"].dump());
        ASSERT_TRUE(v) << v.error().message();
        // The suite's "valid" flag is compared with an empty violation list.
        EXPECT_EQ(v->empty(), test["valid"].get<bool>())
            << entry.path().filename() << " / " << group["description"].get<std::string>() << " / "
            << test["description"].get<std::string>();
        ++passed;
      }
    }
  }
  // Printed so a run shows how much of the suite was checked and how much was set aside.
  std::cout << "draft-04 suite: " << passed << " cases checked, " << refused << " groups with outside references refused\n";
  // Floors: at least 200 cases must be compared, and fewer than 40 groups may be refused, so a
  // broken path or an overly broad refusal does not pass silently.
  EXPECT_GT(passed, 200);
  EXPECT_LT(refused, 40);
}

}  // namespace
}  // namespace jsonschema
