/*
 * Serves the Fernleaf operations on top of JsonService, keeping components, deployments, core
 * devices and a sequence counter as JSON in the service's part of CloudState. Component versions
 * are stored as REQUESTED. Resolve turns them into DEPLOYABLE or FAILED only when
 * DescribeComponent or CreateDeployment reaches them, checking Flit and Coffer state at that
 * moment. A new deployment supersedes the active one of its target, and Evaluate derives a status
 * from per-thing executions. Admin POSTs set a "forced" flag, and Resolve and Evaluate leave a
 * forced state alone until it is released.
 */
#include "fernleaf_service.h"

#include <yaml-cpp/yaml.h>

#include "base/crypto.h"
#include "base/version.h"
#include "coffer_service.h"
#include "flit_service.h"

namespace emulator {

using nlohmann::json;

namespace {

// Strips any pre-release or build suffix at the first '-' or '+', then requires exactly three
// non-empty, all-digit parts: "1.2.3-rc.1" passes, while "1.2", "1..3" and "v1.2.3" fail.
bool IsSemanticVersion(const std::string& v) {
  std::string core = v.substr(0, v.find_first_of("-+"));
  int parts = 0;
  size_t start = 0;
  while (true) {
    size_t dot = core.find('.', start);
    std::string part = core.substr(start, dot == std::string::npos ? std::string::npos : dot - start);
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos) return false;
    ++parts;
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return parts == 3;
}

// Gives "" when the key is missing or holds a map or sequence, so callers treat absent and
// malformed fields alike.
std::string Scalar(const YAML::Node& node, const char* key) {
  YAML::Node v = node[key];
  return v && v.IsScalar() ? v.as<std::string>() : "";
}

// Name, version, artifacts of a recipe; `problem` says why it cannot be used.
struct Recipe {
  std::string name, version, problem;
  json artifacts = json::array();
};

// Problems are recorded rather than thrown, and name, version and artifacts are still filled in
// where present, so the caller can store a FAILED version under its real name.
Recipe ReadRecipe(const std::string& text) {
  Recipe r;
  YAML::Node root;
  try {
    // A JSON recipe also loads here, since YAML accepts JSON-style mappings.
    root = YAML::Load(text);
  } catch (const YAML::Exception& e) {
    r.problem = std::string("the recipe is neither YAML nor JSON: ") + e.what();
    return r;
  }
  if (!root.IsMap()) {
    r.problem = "the recipe is not a mapping";
    return r;
  }
  r.name = Scalar(root, "ComponentName");
  r.version = Scalar(root, "ComponentVersion");
  if (r.name.empty() || r.version.empty()) {
    r.problem = "the recipe lacks ComponentName or ComponentVersion";
  } else if (!IsSemanticVersion(r.version)) {
    r.problem = "ComponentVersion " + r.version + " is not a semantic version";
  }
  YAML::Node manifests = root["Manifests"];
  if (manifests && manifests.IsSequence()) {
    for (const auto& m : manifests) {
      YAML::Node artifacts = m.IsMap() ? m["Artifacts"] : YAML::Node();
      if (!artifacts || !artifacts.IsSequence()) continue;
      for (const auto& a : artifacts) {
        if (!a.IsMap()) continue;
        // Both the URI and Uri spellings are accepted; entries with neither are skipped.
        std::string uri = Scalar(a, "URI");
        if (uri.empty()) uri = Scalar(a, "Uri");
        if (uri.empty()) continue;
        json entry = {{"Uri", uri}};
        const std::string scheme = "coffer://";
        if (uri.starts_with(scheme)) {
          std::string rest = uri.substr(scheme.size());
          size_t slash = rest.find('/');
          entry["Bucket"] = rest.substr(0, slash);
          entry["Key"] = slash == std::string::npos ? "" : rest.substr(slash + 1);
        }
        r.artifacts.push_back(std::move(entry));
      }
    }
  }
  return r;
}

// Maps the internal state and message fields to the API's Status shape.
json StatusOf(const json& c) { return json{{"ComponentState", c["state"]}, {"Message", c["message"]}}; }

const char* kDeploymentStates[] = {"ACTIVE", "COMPLETED", "CANCELED", "FAILED", "INACTIVE"};
const char* kComponentStates[] = {"REQUESTED", "INITIATED", "DEPLOYABLE", "FAILED", "DEPRECATED"};

// N is deduced from the array, so the state tables need no separate count.
template <size_t N>
bool OneOf(const std::string& v, const char* (&set)[N]) {
  for (const char* s : set) {
    if (v == s) return true;
  }
  return false;
}

}  // namespace

std::string FernleafService::ComponentVersionZid(const CloudState& cloud, const std::string& name,
                                                 const std::string& version) {
  return MakeZid("fernleaf", cloud.region, "components/" + name + ":versions/" + version);
}

void FernleafService::Resolve(CloudState& cloud, json& c) {
  // Forced states and already resolved versions are left as they are, so a version resolves once.
  // A later Coffer or Flit change does not move a DEPLOYABLE or FAILED version.
  if (c["forced"].get<bool>() || c["state"] != "REQUESTED") return;
  std::string problem = c["problem"];
  // A recipe problem takes precedence. The Flit function is checked only for Flit components, and
  // artifacts only when nothing has failed before.
  if (problem.empty() && c["flit"].is_object()) {
    if (!FlitService::PublishedVersion(cloud, c["flit"]["FlitZid"])) {
      problem = "no published Flit function version " + c["flit"]["FlitZid"].get<std::string>();
    }
  }
  if (problem.empty()) {
    for (const auto& a : c["artifacts"]) {
      if (!a.contains("Bucket")) continue;
      if (!CofferService::LatestObject(cloud, a["Bucket"], a["Key"])) {
        problem = "artifact " + a["Uri"].get<std::string>() + " does not exist";
        break;
      }
    }
  }
  c["state"] = problem.empty() ? "DEPLOYABLE" : "FAILED";
  c["message"] = problem;
}

std::vector<std::string> FernleafService::TargetThings(const CloudState& cloud, const std::string& target) {
  // Things are matched before thing groups; a group yields its stored member list as it is now.
  for (const auto& t : cloud.iot["things"]) {
    if (t["ThingZid"] == target) return {t["ThingName"].get<std::string>()};
  }
  for (const auto& g : cloud.iot["thingGroups"]) {
    if (g["ThingGroupZid"] == target) return g["things"].get<std::vector<std::string>>();
  }
  return {};
}

void FernleafService::Evaluate(CloudState& cloud, json& d) {
  // Acts only on unforced ACTIVE deployments; every other status is final for this rule.
  if (d["forced"].get<bool>() || d["DeploymentStatus"] != "ACTIVE") return;
  std::vector<std::string> things = TargetThings(cloud, d["TargetZid"]);
  // Starts false for an empty target, so a deployment to a group with no things stays ACTIVE.
  bool all_completed = !things.empty();
  for (const auto& thing : things) {
    auto e = d["executions"].find(thing);
    // A thing without an execution counts as not completed, not as failed.
    std::string status = e == d["executions"].end() ? "" : (*e)["status"].get<std::string>();
    // Returns at the first FAILED execution in target order, even if later things completed.
    if (status == "FAILED") {
      d["DeploymentStatus"] = "FAILED";
      return;
    }
    all_completed = all_completed && status == "COMPLETED";
  }
  if (all_completed) d["DeploymentStatus"] = "COMPLETED";
}

FernleafService::FernleafService(CloudState& cloud) : JsonService(cloud, "fernleaf", &CloudState::fernleaf) {
  Register("CreateComponentVersion", [this](const Args& a, const CallContext&) {
    const json* flit = a.Obj("FlitFunction", false);
    auto inline_recipe = a.OptStr("InlineRecipe");
    // True when both are given or neither is.
    if (!!flit == !!inline_recipe) Invalid("give exactly one of InlineRecipe and FlitFunction");
    // Created as REQUESTED. This call never resolves, so the reply's Status is REQUESTED.
    json c = {{"forced", false}, {"state", "REQUESTED"}, {"message", ""}, {"artifacts", json::array()},
              {"flit", nullptr}, {"recipe", nullptr},    {"CreationTimestamp", NowSeconds()}};
    std::string name, version, problem;
    if (inline_recipe) {
      // Problems inside an inline recipe do not reject the call. They are kept in "problem" and
      // surface as FAILED once the version is resolved.
      std::string text = DecodeBase64Member(*inline_recipe, "InlineRecipe");
      Recipe r = ReadRecipe(text);
      name = r.name;
      version = r.version;
      problem = r.problem;
      c["recipe"] = text;
      c["artifacts"] = r.artifacts;
    } else {
      // Null and absent members both read as "", and other non-strings are rejected.
      auto text = [&](const char* member) -> std::string {
        auto it = flit->find(member);
        if (it == flit->end() || it->is_null()) return "";
        if (!it->is_string()) Invalid(std::string("FlitFunction.") + member + " must be a text");
        return it->get<std::string>();
      };
      const std::string zid = text("FlitZid");
      version = text("ComponentVersion");
      // Unlike inline recipes, a bad Flit reference rejects the call outright.
      if (zid.empty() || version.empty()) Invalid("FlitFunction needs FlitZid and ComponentVersion");
      if (!IsSemanticVersion(version)) Invalid("ComponentVersion " + version + " is not a semantic version");
      name = text("ComponentName");
      if (name.empty()) {
        // Takes the text after "function/" up to the next ':', so "...function/fn:1" gives "fn";
        // without "function/" the name is empty.
        std::string rest = zid.substr(zid.find("function/") == std::string::npos ? zid.size() : zid.find("function/") + 9);
        name = rest.substr(0, rest.find(':'));
      }
      if (name.empty()) Invalid("FlitZid " + zid + " names no function");
      json params = json::object();
      if (auto p = flit->find("ComponentFlitParameters"); p != flit->end() && p->is_object()) params = *p;
      c["flit"] = {{"FlitZid", zid}, {"ComponentFlitParameters", params}};
    }
    // These fallbacks are reached only by inline recipes lacking a name or version, and such
    // versions still resolve FAILED from their problem.
    if (name.empty()) name = "unnamed-" + base::NewUuidV4().substr(0, 8);
    if (version.empty()) version = "0.0.0";
    const std::string zid = ComponentVersionZid(cloud_, name, version);
    // The ZID comes from name and version, so creating the same pair twice is a 409 before
    // anything is stored.
    if (part()["components"].contains(zid)) {
      Conflict("ConflictException", "component " + name + " version " + version + " exists");
    }
    c["Zid"] = zid;
    c["ComponentName"] = name;
    c["ComponentVersion"] = version;
    c["problem"] = problem;
    part()["components"][zid] = c;
    return json{{"Zid", zid},
                {"ComponentName", name},
                {"ComponentVersion", version},
                {"CreationTimestamp", c["CreationTimestamp"]},
                {"Status", StatusOf(c)}};
  });
  Register("DescribeComponent", [this](const Args& a, const CallContext&) {
    json& c = Component(a.Str("Zid"));
    // Reading resolves a REQUESTED version, so the first Describe may change the stored state.
    Resolve(cloud_, c);
    return json{{"Zid", c["Zid"]},
                {"ComponentName", c["ComponentName"]},
                {"ComponentVersion", c["ComponentVersion"]},
                {"CreationTimestamp", c["CreationTimestamp"]},
                {"Status", StatusOf(c)}};
  });
  Register("DeleteComponent", [this](const Args& a, const CallContext&) {
    const std::string zid = a.Str("Zid");
    // Called only for its not-found check.
    Component(zid);
    part()["components"].erase(zid);
    return json::object();
  });
  Register("ListComponents", [this](const Args& a, const CallContext&) {
    // Keeps, for each name, the version CompareVersions ranks highest, so 1.0.1 wins over 1.0.0.
    // The std::map also orders the listing by name.
    std::map<std::string, const json*> latest;
    for (const auto& c : part()["components"]) {
      const json*& best = latest[c["ComponentName"]];
      if (!best || base::CompareVersions(c["ComponentVersion"].get<std::string>(),
                                         (*best)["ComponentVersion"].get<std::string>()) > 0) {
        best = &c;
      }
    }
    std::vector<json> items;
    for (const auto& [name, c] : latest) {
      items.push_back({{"ComponentName", name},
                       {"Zid", MakeZid("fernleaf", cloud_.region, "components/" + name)},
                       {"LatestVersion", {{"ComponentVersion", (*c)["ComponentVersion"]}, {"Zid", (*c)["Zid"]}}}});
    }
    return Page(std::move(items), a, "Components");
  });

  Register("CreateDeployment", [this](const Args& a, const CallContext&) {
    const std::string target = a.Str("TargetZid");
    bool known = false;
    // The target must be a thing or thing group ZID already created in iot.
    for (const auto& t : cloud_.iot["things"]) known = known || t["ThingZid"] == target;
    for (const auto& g : cloud_.iot["thingGroups"]) known = known || g["ThingGroupZid"] == target;
    if (!known) NotFound("no thing or thing group " + target);
    const json* components = a.Obj("Components", true);
    if (components->empty()) Invalid("a deployment needs at least one component");
    json stored = json::object();
    for (auto it = components->begin(); it != components->end(); ++it) {
      const std::string name = it.key();
      if (!it->is_object() || !it->contains("ComponentVersion") || !(*it)["ComponentVersion"].is_string()) {
        Invalid("component " + name + " needs a ComponentVersion text");
      }
      const std::string version = (*it)["ComponentVersion"];
      bool in_account = false;
      // If any version of the name exists here, the requested version must exist and resolve to
      // DEPLOYABLE, so a version forced to any other state is rejected.
      for (const auto& c : part()["components"]) in_account = in_account || c["ComponentName"] == name;
      if (in_account) {
        auto c = part()["components"].find(ComponentVersionZid(cloud_, name, version));
        if (c == part()["components"].end()) NotFound("no version " + version + " of component " + name);
        Resolve(cloud_, *c);
        if ((*c)["state"] != "DEPLOYABLE") {
          Invalid("component " + name + " " + version + " is " + (*c)["state"].get<std::string>() + ", not DEPLOYABLE");
        }
      } else if (!name.starts_with("nimbus.")) {
        // Only the public catalogue's components may be deployed without being created here.
        NotFound("no component " + name);
      }
      json entry = {{"ComponentVersion", version}};
      // A null ConfigurationUpdate is dropped rather than stored.
      if (auto u = it->find("ConfigurationUpdate"); u != it->end() && !u->is_null()) entry["ConfigurationUpdate"] = *u;
      stored[name] = entry;
    }
    // A newer deployment supersedes the active one of the same target.
    for (auto& d : part()["deployments"]) {
      // Forced deployments keep their status. All components were checked above, so a rejected
      // request leaves the active deployment untouched.
      if (d["TargetZid"] == target && d["DeploymentStatus"] == "ACTIVE" && !d["forced"].get<bool>()) {
        d["DeploymentStatus"] = "INACTIVE";
      }
    }
    const std::string id = base::NewUuidV4();
    // Deployments are keyed by UUID, whose order says nothing about creation, so this counter
    // gives ListDeployments its creation order.
    int64_t seq = part()["nextSeq"].get<int64_t>();
    part()["nextSeq"] = seq + 1;
    // forced, seq and executions are internal fields, and GetDeployment and ListDeployments leave
    // them out.
    part()["deployments"][id] = {{"DeploymentId", id},
                                 {"DeploymentName", a.OptStr("DeploymentName").value_or("Deployment for " + target)},
                                 {"TargetZid", target},
                                 {"DeploymentStatus", "ACTIVE"},
                                 {"Components", stored},
                                 {"CreationTimestamp", NowSeconds()},
                                 {"seq", seq},
                                 {"forced", false},
                                 {"executions", json::object()}};
    return json{{"DeploymentId", id}};
  });
  Register("GetDeployment", [this](const Args& a, const CallContext&) {
    const json& d = Deployment(a.Str("DeploymentId"));
    return json{{"DeploymentId", d["DeploymentId"]},         {"DeploymentName", d["DeploymentName"]},
                {"TargetZid", d["TargetZid"]},               {"DeploymentStatus", d["DeploymentStatus"]},
                {"Components", d["Components"]},             {"CreationTimestamp", d["CreationTimestamp"]}};
  });
  Register("CancelDeployment", [this](const Args& a, const CallContext&) {
    const std::string id = a.Str("DeploymentId");
    json& d = Deployment(id);
    d["DeploymentStatus"] = "CANCELED";
    // Cancel applies to any status, including a forced one, and clears the force. CANCELED is not
    // ACTIVE, so Evaluate leaves it alone.
    d["forced"] = false;
    return json{{"Message", "deployment " + id + " canceled"}};
  });
  Register("ListDeployments", [this](const Args& a, const CallContext&) {
    std::vector<const json*> ordered;
    for (const auto& d : part()["deployments"]) ordered.push_back(&d);
    std::sort(ordered.begin(), ordered.end(), [](const json* x, const json* y) { return (*x)["seq"] < (*y)["seq"]; });
    std::vector<json> items;
    for (const json* d : ordered) {
      items.push_back({{"DeploymentId", (*d)["DeploymentId"]},
                       {"TargetZid", (*d)["TargetZid"]},
                       {"DeploymentStatus", (*d)["DeploymentStatus"]}});
    }
    return Page(std::move(items), a, "Deployments");
  });
  Register("GetCoreDevice", [this](const Args& a, const CallContext&) {
    const std::string thing = a.Str("CoreDeviceThingName");
    // Core devices are keyed by thing name, and no operation here creates one.
    auto it = part()["coreDevices"].find(thing);
    if (it == part()["coreDevices"].end()) NotFound("no core device " + thing);
    return json{{"CoreDeviceThingName", thing},
                {"Status", (*it)["Status"]},
                {"LastStatusUpdateTimestamp", (*it)["LastStatusUpdateTimestamp"]}};
  });
  Register("DeleteCoreDevice", [this](const Args& a, const CallContext&) {
    const std::string thing = a.Str("CoreDeviceThingName");
    if (!part()["coreDevices"].contains(thing)) NotFound("no core device " + thing);
    part()["coreDevices"].erase(thing);
    return json::object();
  });
  Register("ListCoreDevices", [this](const Args& a, const CallContext&) {
    std::vector<json> items;
    for (const auto& d : part()["coreDevices"]) {
      items.push_back({{"CoreDeviceThingName", d["CoreDeviceThingName"]}, {"Status", d["Status"]}});
    }
    return Page(std::move(items), a, "CoreDevices");
  });
}

json FernleafService::Empty() const {
  // nextSeq starts at 1, so the first deployment gets seq 1.
  return json{{"components", json::object()}, {"deployments", json::object()}, {"coreDevices", json::object()},
              {"nextSeq", 1}};
}

std::optional<EmuResponse> FernleafService::Admin(const EmuRequest& request, std::string_view rest) {
  // Any other method or path yields nullopt, so this service does not answer the request.
  if (request.method != "POST" || (rest != "components/state" && rest != "deployments/state")) return std::nullopt;
  return RunOperation([&] {
    Args a(request.body);
    // The admin path takes the cloud's lock itself while it reads and changes the state.
    std::lock_guard lock(cloud_.mu);
    if (rest == "components/state") {
      json& c = Component(a.Str("Zid"));
      auto state = a.OptStr("ComponentState");
      // Without ComponentState, the force is released and the version goes back to REQUESTED with
      // no message. The next Resolve then recomputes it from its stored problem and the current
      // Coffer and Flit state.
      if (!state) {
        c["forced"] = false;
        c["state"] = "REQUESTED";
        c["message"] = "";
        return json{{"released", true}};
      }
      if (!OneOf(*state, kComponentStates)) Invalid("unknown ComponentState " + *state);
      // A forced state survives reads, since Resolve returns early for forced versions; forcing
      // REQUESTED therefore pins it there.
      c["forced"] = true;
      c["state"] = *state;
      c["message"] = a.OptStr("Message").value_or("");
      return json{{"Zid", c["Zid"]}, {"Status", StatusOf(c)}};
    }
    json& d = Deployment(a.Str("DeploymentId"));
    auto status = a.OptStr("DeploymentStatus");
    // Release only clears the flag and keeps the current status, which Evaluate may change later
    // if it is ACTIVE.
    if (!status) {
      d["forced"] = false;
      return json{{"released", true}};
    }
    if (!OneOf(*status, kDeploymentStates)) Invalid("unknown DeploymentStatus " + *status);
    d["forced"] = true;
    d["DeploymentStatus"] = *status;
    return json{{"DeploymentId", d["DeploymentId"]}, {"DeploymentStatus", *status}};
  });
}

json& FernleafService::Component(const std::string& zid) {
  // Returns a reference into the stored JSON, so callers change the component in place.
  auto it = part()["components"].find(zid);
  if (it == part()["components"].end()) NotFound("no component version " + zid);
  return *it;
}

json& FernleafService::Deployment(const std::string& id) {
  auto it = part()["deployments"].find(id);
  if (it == part()["deployments"].end()) NotFound("no deployment " + id);
  return *it;
}

}  // namespace emulator
