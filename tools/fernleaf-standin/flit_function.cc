/*
 * Turns a function component the cloud deploys into a checked FlitFunctionManifest, and writes it
 * out as text and reads it back. MakeFlitManifest takes the cloud's handler, runtime and
 * ComponentFlitParameters JSON. FlitRecipe and FlitManifestJson write the component's recipe and
 * its flit.json, and ParseFlitManifest and FlitFunctionNameIn read flit.json back. Both ways in
 * pass through the same Check, so a manifest from the cloud and one read from disk obey the same
 * limits on name, handler, runtime, topics and time-out.
 */
#include "flit_function.h"

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"

namespace standin {
namespace {

using Json = nlohmann::json;

// Function names become file names (logs/<name>.log), so nothing that could leave the folder.
bool ValidFunctionName(const std::string& name) {
  // The static RE2 is compiled once, on the first call. FullMatch anchors both ends, so "../x" and
  // a 65-character name fail, and "" fails the {1,64} bound.
  static const RE2 re("[A-Za-z0-9_-]{1,64}");
  return RE2::FullMatch(name, re);
}

bool ValidHandler(const std::string& handler) {
  // Accepts dotted identifiers with an optional "::method". "a.B" and "a.B::h" match, while "a.B;
  // rm -rf /" fails on the semicolon and space.
  static const RE2 re(
      R"([A-Za-z_$][A-Za-z0-9_$]*(?:\.[A-Za-z_$][A-Za-z0-9_$]*)*(?:::[A-Za-z_$][A-Za-z0-9_$]*)?)");
  return RE2::FullMatch(handler, re);
}

// Returns the first rule that fails, in this order. The runtime test is a prefix test, so "java8"
// and "java17" pass and "python3.9" fails. A manifest may have no topics at all, but it may not
// have an empty one.
base::Status Check(const FlitFunctionManifest& s) {
  if (!ValidFunctionName(s.function_name))
    return base::Err(base::Sprintf("function name %q is not 1 to 64 letters, digits, '-' or '_'", s.function_name));
  if (!ValidHandler(s.handler))
    return base::Err(base::Sprintf("handler %q is not a Java class::method", s.handler));
  if (!base::HasPrefix(s.runtime, "java"))
    return base::Err(base::Sprintf("runtime %q is not supported: this runtime runs Java functions only", s.runtime));
  if (s.timeout_seconds < 1 || s.timeout_seconds > 900)
    return base::Err(base::Sprintf("time-out of %v seconds is outside 1 to 900", s.timeout_seconds));
  for (const auto& t : s.topics)
    if (t.empty()) return base::Err("an event source has an empty topic");
  return base::Ok();
}

}  // namespace

base::Result<FlitFunctionManifest> MakeFlitManifest(const std::string& component_name, const std::string& component_version,
                                            const std::string& function_name, const std::string& function_version,
                                            const std::string& handler, const std::string& runtime,
                                            const std::string& parameters_json) {
  // Starts with no topics and a 3-second time-out, which is kept when TimeoutInSeconds is absent.
  FlitFunctionManifest s{component_name, component_version, function_name, function_version, handler, runtime, {}, 3};
  // An empty parameter string counts as {}. Parsing with exceptions off turns bad JSON into a
  // discarded value, which fails the is_object test below, as an array such as "[1]" does.
  Json p = parameters_json.empty() ? Json::object() : Json::parse(parameters_json, nullptr, false);
  if (!p.is_object()) return base::Err("the function's parameters are not a JSON object");
  if (p.contains("EventSources")) {
    const Json& sources = p["EventSources"];
    if (!sources.is_array()) return base::Err("EventSources is not a list");
    for (const auto& e : sources) {
      // value("Topic", Json()) yields null when the key is missing, so a source without a string
      // Topic is refused before get<std::string> could throw.
      if (!e.is_object() || !e.value("Topic", Json()).is_string())
        return base::Err("an event source has no topic");
      // A source with no Type counts as IOT_NEXUS.
      std::string type = e.value("Type", std::string("IOT_NEXUS"));
      if (type != "IOT_NEXUS")
        return base::Err(base::Sprintf("event source type %q is not supported (only IOT_NEXUS)", type));
      s.topics.push_back(e["Topic"].get<std::string>());
    }
  }
  if (p.contains("TimeoutInSeconds")) {
    // is_number_integer refuses 60.5 and "60". The 1 to 900 range is left to Check.
    if (!p["TimeoutInSeconds"].is_number_integer()) return base::Err("TimeoutInSeconds is not a whole number");
    s.timeout_seconds = p["TimeoutInSeconds"].get<int>();
  }
  if (auto st = Check(s); !st) return base::Err(st.error());
  return s;
}

std::string FlitRunScript() {
  // Only paths the runtime controls reach the shell; everything the cloud sent stays in flit.json.
  return base::Sprintf("exec \"{kernel:rootPath}/alts/current/distro/bin/%v\" \"{artifacts:path}/%v\"",
                       kFlitHostProgram, kFlitManifestFile);
}

std::string FlitRecipe(const FlitFunctionManifest& manifest) {
  std::string run = FlitRunScript();
  // The recipe has a single linux manifest whose Run step is FlitRunScript. ParseRecipe reads
  // ComponentName and ComponentVersion back as the component's name and version.
  Json recipe = {
      {"RecipeFormatVersion", "2020-01-25"},
      {"ComponentName", manifest.component_name},
      {"ComponentVersion", manifest.component_version},
      {"ComponentDescription", base::Sprintf("Flit function %v version %v", manifest.function_name, manifest.function_version)},
      {"Manifests", Json::array({{{"Platform", {{"os", "linux"}}}, {"Lifecycle", {{"Run", run}}}}})},
  };
  return recipe.dump(2);
}

std::string FlitManifestJson(const FlitFunctionManifest& manifest) {
  // ParseFlitManifest does not read "code"; every other key here is required when reading back.
  Json j = {{"componentName", manifest.component_name}, {"componentVersion", manifest.component_version},
            {"functionName", manifest.function_name},   {"functionVersion", manifest.function_version},
            {"handler", manifest.handler},              {"runtime", manifest.runtime},
            {"topics", manifest.topics},                {"timeoutSeconds", manifest.timeout_seconds},
            {"code", kFlitCodeFile}};
  return j.dump(2);
}

base::Result<FlitFunctionManifest> ParseFlitManifest(std::string_view text) {
  // Parsing does not throw. Inside the try, at() and get<> throw Json::exception for a missing key
  // or a wrong type, and that becomes an error carrying the library's text.
  Json j = Json::parse(text, nullptr, false);
  if (!j.is_object()) return base::Err("the function description is not a JSON object");
  FlitFunctionManifest s;
  try {
    s.component_name = j.at("componentName").get<std::string>();
    s.component_version = j.at("componentVersion").get<std::string>();
    s.function_name = j.at("functionName").get<std::string>();
    s.function_version = j.at("functionVersion").get<std::string>();
    s.handler = j.at("handler").get<std::string>();
    s.runtime = j.at("runtime").get<std::string>();
    s.topics = j.at("topics").get<std::vector<std::string>>();
    s.timeout_seconds = j.at("timeoutSeconds").get<int>();
  } catch (const Json::exception& e) {
    return base::Err(base::Sprintf("the function description is incomplete: %v", e.what()));
  }
  // A flit.json read from disk gets the same checks as input from the cloud.
  if (auto st = Check(s); !st) return base::Err(st.error());
  return s;
}

// Every failure gives nullopt: no file, an unreadable file, or an invalid description. The caller
// then treats the folder as an ordinary component rather than as an error.
std::optional<std::string> FlitFunctionNameIn(const std::string& artifacts_dir) {
  std::string path = base::path::Join(artifacts_dir, kFlitManifestFile);
  if (!base::file::IsRegular(path)) return std::nullopt;
  auto text = base::file::ReadFile(path);
  if (!text) return std::nullopt;
  auto manifest = ParseFlitManifest(*text);
  if (!manifest) return std::nullopt;
  return manifest->function_name;
}

}  // namespace standin
