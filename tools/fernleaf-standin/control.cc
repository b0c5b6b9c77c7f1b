/*
 * Answers one local control request line by dispatching on its "op" field to the Kernel. Handle
 * builds a JSON object that always carries "ok", plus the requested deployment, component or list
 * fields, or an "error" text. HandleControlRequest parses the line without exceptions, turns a
 * malformed or non-object request into a failure reply, and also catches exceptions thrown while
 * handling.
 */
#include "control.h"

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "kernel.h"

namespace standin {
namespace {

using Json = nlohmann::json;

Json Fail(const std::string& message) { return {{"ok", false}, {"error", message}}; }

std::string Text(const Json& req, const char* key) {
  auto it = req.find(key);
  // A missing or non-string field reads as the empty string, which is then passed on as is.
  return it != req.end() && it->is_string() ? it->get<std::string>() : "";
}

Json DetailsJson(const ComponentDetails& d) {
  return {{"componentName", d.name}, {"version", d.version}, {"state", d.state}, {"configuration", d.configuration}};
}

Json RecordJson(const DeploymentRecord& r) {
  // Any source other than kCloud is reported as "local".
  return {{"deploymentId", r.id},
          {"source", r.source == DeploymentSource::kCloud ? "cloud" : "local"},
          {"status", r.status},
          {"message", r.message}};
}

Json Handle(Kernel& kernel, const Json& req) {
  const std::string op = Text(req, "op");
  if (op == "CreateLocalDeployment") {
    std::vector<DeploymentTarget> merge;
    std::vector<std::string> remove;
    // "merge" maps component names to version strings. A field that is absent or not an object
    // leaves the list empty instead of failing.
    if (auto it = req.find("merge"); it != req.end() && it->is_object())
      for (auto m = it->begin(); m != it->end(); ++m) {
        // One non-string version rejects the whole request before the kernel is called.
        if (!m.value().is_string()) return Fail("merge versions must be text");
        merge.push_back({m.key(), m.value().get<std::string>()});
      }
    if (auto it = req.find("remove"); it != req.end() && it->is_array())
      for (const auto& r : *it) {
        if (!r.is_string()) return Fail("removed names must be text");
        remove.push_back(r.get<std::string>());
      }
    auto id = kernel.CreateLocalDeployment(Text(req, "recipeDir"), Text(req, "artifactDir"), merge, remove);
    if (!id) return Fail(id.error().message());
    return {{"ok", true}, {"deploymentId", *id}};
  }
  if (op == "GetDeploymentStatus") {
    auto r = kernel.GetDeployment(Text(req, "deploymentId"));
    if (!r) return Fail(base::Sprintf("deployment %v is not known", Text(req, "deploymentId")));
    Json out = RecordJson(*r);
    out["ok"] = true;
    return out;
  }
  if (op == "ListDeployments") {
    Json list = Json::array();
    for (const auto& r : kernel.ListDeployments()) list.push_back(RecordJson(r));
    return {{"ok", true}, {"deployments", list}};
  }
  if (op == "GetComponentDetails") {
    auto d = kernel.Details(Text(req, "name"));
    if (!d) return Fail(d.error().message());
    Json out = DetailsJson(*d);
    out["ok"] = true;
    return out;
  }
  if (op == "ListComponents") {
    Json list = Json::array();
    for (const auto& d : kernel.List()) list.push_back(DetailsJson(d));
    return {{"ok", true}, {"components", list}};
  }
  // Both operations take a component name and differ only in the kernel call.
  if (op == "RestartComponent" || op == "StopComponent") {
    const std::string name = Text(req, "name");
    auto s = op == "RestartComponent" ? kernel.Restart(name) : kernel.StopComponent(name);
    if (!s) return Fail(s.error().message());
    return {{"ok", true}};
  }
  return Fail(base::Sprintf("unknown request %q", op));
}

}  // namespace

std::string HandleControlRequest(Kernel& kernel, const std::string& request_line) {
  try {
    Json req = Json::parse(request_line, nullptr, false);
    if (req.is_discarded() || !req.is_object()) return Fail("request is not a JSON object").dump();
    return Handle(kernel, req).dump();
  } catch (const std::exception& e) {
    return Fail(e.what()).dump();
  }
}

}  // namespace standin
