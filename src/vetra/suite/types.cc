/*
 * Converts the suite model between its JSON form and its structs, in both directions. Decoding
 * chains Field calls on an ObjectDecoder for each record and returns the decoder's status.
 * DecodeJson overloads cover the nested records, and FromJson covers Suite, TestGroup and
 * TestCase. Encoding builds the JSON by hand with the same lower-camel-case keys, nesting test
 * cases in groups and groups in the suite. The two directions differ: ToJson also writes the
 * loader's fields and the nested groups and cases, which FromJson never reads.
 */
#include "vetra/suite/types.h"

#include "base/json.h"

namespace suite {

namespace bj = base::json;
using bj::Json;

// Decoders for the records nested in the top-level ones; each maps one JSON key per member and
// returns the decoder's status after the last Field.
base::Status DecodeJson(const Json& j, EnvironmentVariable& e) {
  return bj::ObjectDecoder(j).Field("key", e.Key).Field("value", e.Value).status();
}
base::Status DecodeJson(const Json& j, Pkg& p) {
  return bj::ObjectDecoder(j).Field("name", p.Name).Field("value", p.Value).Field("link", p.Link).status();
}
base::Status DecodeJson(const Json& j, Resource& r) {
  return bj::ObjectDecoder(j).Field("title", r.Title).Field("version", r.Version).Field("package", r.Package).status();
}
base::Status DecodeJson(const Json& j, GlobalResourceFeature& f) {
  return bj::ObjectDecoder(j).Field("name", f.Name).Field("version", f.Version).Field("jobSlots", f.JobSlots).status();
}
base::Status DecodeJson(const Json& j, RequiredResource& r) {
  return bj::ObjectDecoder(j).Field("name", r.Name).Field("features", r.Features).status();
}
base::Status DecodeJson(const Json& j, Feature& f) {
  return bj::ObjectDecoder(j).Field("name", f.Name).Field("value", f.Value).Field("version", f.Version).status();
}
base::Status DecodeJson(const Json& j, Command& c) {
  return bj::ObjectDecoder(j).Field("cmd", c.Cmd).Field("args", c.Args).status();
}
// Timeout is stored as given; each of the three platform commands is decoded by the Command
// overload above.
base::Status DecodeJson(const Json& j, Execution& e) {
  return bj::ObjectDecoder(j)
      .Field("timeout", e.Timeout)
      .Field("mac", e.Mac)
      .Field("linux", e.Linux)
      .Field("win", e.Win)
      .status();
}

// The JSON key "requireDUT" fills RequiresDUT. SuiteId, SuiteVersion, GroupId, GroupOptional,
// UniqueId, DirPath and ReportPath are not read here.
base::Status FromJson(const Json& j, TestCase& t) {
  return bj::ObjectDecoder(j)
      .Field("id", t.Id)
      .Field("title", t.Title)
      .Field("details", t.Details)
      .Field("requiredResources", t.RequiredResources)
      .Field("features", t.Features)
      .Field("execution", t.Execution)
      .Field("requireDUT", t.RequiresDUT)
      .Field("environmentVariables", t.EnvironmentVariables)
      .status();
}

// TestCases are not read from the group's JSON; only ToJson writes them, under "testCases".
base::Status FromJson(const Json& j, TestGroup& g) {
  return bj::ObjectDecoder(j)
      .Field("id", g.Id)
      .Field("title", g.Title)
      .Field("details", g.Details)
      .Field("optional", g.Optional)
      .Field("result", g.Result)
      .Field("log", g.Log)
      .status();
}

base::Status FromJson(const Json& j, Suite& s) {
  // userData goes into a local Json first, so an absent or null member leaves s.UserData untouched
  // (null for a fresh Suite) rather than pointing at a JSON null.
  Json userData;
  bj::ObjectDecoder d(j);
  d.Field("id", s.Id)
      .Field("title", s.Title)
      .Field("details", s.Details)
      .Field("resources", s.Resources)
      .Field("result", s.Result)
      .Field("log", s.Log)
      .Field("remoteLogs", s.RemoteLogs)
      .Field("version", s.Version)
      .Field("userData", userData)
      .Field("userDataRequired", s.UserDataRequired)
      .Field("environmentVariables", s.EnvironmentVariables);
  // A failed decode returns here, before UserData is assigned.
  if (!d.status()) return d.status();
  if (!userData.is_null()) s.UserData = std::make_shared<const Json>(std::move(userData));
  return base::Ok();
}

namespace {
// Always yields an array, [] for no variables, in the vector's order.
Json EnvJson(const std::vector<EnvironmentVariable>& env) {
  Json a = Json::array();
  for (const auto& e : env) a.push_back({{"key", e.Key}, {"value", e.Value}});
  return a;
}
Json CommandJson(const Command& c) { return {{"cmd", c.Cmd}, {"args", c.Args}}; }
}  // namespace

// Unlike FromJson, this writes the loader's and the run's fields (suiteId, suiteVersion, groupId,
// uniqueId, groupOptional, reportPath); DirPath is left out.
void ToJson(Json& j, const TestCase& t) {
  Json req = Json::array();
  for (const auto& r : t.RequiredResources) {
    Json feats = Json::array();
    // Resource features carry jobSlots, while the test case's own features below carry value
    // instead.
    for (const auto& f : r.Features) feats.push_back({{"name", f.Name}, {"version", f.Version}, {"jobSlots", f.JobSlots}});
    req.push_back({{"name", r.Name}, {"features", feats}});
  }
  Json feats = Json::array();
  for (const auto& f : t.Features) feats.push_back({{"name", f.Name}, {"value", f.Value}, {"version", f.Version}});
  j = Json{{"id", t.Id},
           {"title", t.Title},
           {"details", t.Details},
           {"requiredResources", req},
           {"features", feats},
           {"execution",
            {{"timeout", t.Execution.Timeout},
             {"mac", CommandJson(t.Execution.Mac)},
             {"linux", CommandJson(t.Execution.Linux)},
             {"win", CommandJson(t.Execution.Win)}}},
           {"requireDUT", t.RequiresDUT},
           {"environmentVariables", EnvJson(t.EnvironmentVariables)},
           {"suiteId", t.SuiteId},
           {"suiteVersion", t.SuiteVersion},
           {"groupId", t.GroupId},
           {"uniqueId", t.UniqueId},
           {"groupOptional", t.GroupOptional},
           {"reportPath", t.ReportPath}};
}

void ToJson(Json& j, const TestGroup& g) {
  Json cases = Json::array();
  for (const auto& t : g.TestCases) {
    Json c;
    ToJson(c, t);
    cases.push_back(std::move(c));
  }
  j = Json{{"id", g.Id},         {"title", g.Title},   {"details", g.Details},       {"optional", g.Optional},
           {"result", g.Result}, {"log", g.Log},       {"testCases", std::move(cases)}};
}

void ToJson(Json& j, const Suite& s) {
  Json groups = Json::array();
  for (const auto& g : s.Groups) {
    Json gj;
    ToJson(gj, g);
    groups.push_back(std::move(gj));
  }
  Json resources = Json::array();
  for (const auto& r : s.Resources) {
    Json pk = Json::array();
    for (const auto& p : r.Package) pk.push_back({{"name", p.Name}, {"value", p.Value}, {"link", p.Link}});
    resources.push_back({{"title", r.Title}, {"version", r.Version}, {"package", pk}});
  }
  // userData is written as JSON null when the pointer is null, which FromJson turns back into a
  // null pointer; UserDataSchema and StateMachine are not written.
  j = Json{{"id", s.Id},
           {"title", s.Title},
           {"details", s.Details},
           {"resources", resources},
           {"result", s.Result},
           {"log", s.Log},
           {"remoteLogs", s.RemoteLogs},
           {"version", s.Version},
           {"groups", std::move(groups)},
           {"userData", s.UserData ? *s.UserData : Json()},
           {"userDataRequired", s.UserDataRequired},
           {"environmentVariables", EnvJson(s.EnvironmentVariables)},
           {"isValidationSuite", s.IsValidationSuite}};
}

// The credentials object is added only when the optional holds a value; otherwise the key is
// missing, not null.
void ToJson(Json& j, const TestData& d) {
  j = Json{{"sourcePath", d.SourcePath}, {"testArtifactsPath", d.TestArtifactsPath}, {"logFilePath", d.LogFilePath}};
  if (d.NimbusCredentials)
    j["nimbusCredentials"] = {{"nimbusAccessKeyId", d.NimbusCredentials->NimbusAccessKeyId},
                              {"nimbusSecretAccessKey", d.NimbusCredentials->NimbusSecretAccessKey},
                              {"nimbusSessionToken", d.NimbusCredentials->NimbusSessionToken}};
}

}  // namespace suite
