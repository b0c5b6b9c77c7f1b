/*
 * Serves the device operations at POST /device/<Operation>. Match turns the path into an operation
 * name, Authenticate checks the thing and certificate headers and the request signature, and Serve
 * runs the handlers registered in the constructor. ReceiveMessages is the exception: Serve runs it
 * directly, and it locks cloud_.mu itself so it can wait. The handlers read and write shared
 * CloudState documents: fernleaf core devices and deployments; iot things, groups, certificates,
 * policies and role aliases; iotdata subscriptions and queues. This service's own part holds only
 * the issued credentials. Only device status reports move a deployment execution, and
 * FernleafService::Evaluate then recomputes the deployment's status.
 */
#include "device_service.h"

#include "base/crypto.h"
#include "base/time.h"
#include "fernleaf_service.h"
#include "flit_service.h"
#include "iotdata_service.h"
#include "policy.h"

namespace emulator {

using nlohmann::json;

namespace {
// A signing stamp is accepted up to 15 minutes before or after the server clock, in either
// direction; the tests use 16 minutes late to get a refusal.
constexpr auto kMaxSkew = std::chrono::minutes(15);
constexpr const char* kPrefix = "/device/";

// Builds a failed Verdict that still carries the claimed thing name, so refused calls can be
// attributed to a thing.
Verdict Refuse(std::string code, std::string message, std::string thing) {
  return Verdict{false, std::move(code), std::move(message), "", "", std::move(thing)};
}

// The two states that make a core device UNHEALTHY and, for a current component version, fail a
// deployment execution.
bool IsBad(const std::string& state) { return state == "BROKEN" || state == "ERRORED"; }

// Reports whether `s` is one of the eight component states a report may carry; ReportStatus
// rejects any other state.
bool KnownState(const std::string& s) {
  for (const char* k : {"NEW", "INSTALLED", "STARTING", "RUNNING", "STOPPING", "FINISHED", "ERRORED", "BROKEN"}) {
    if (s == k) return true;
  }
  return false;
}

// With upper_hex, 8 random bytes become 16 upper-case hex characters. Otherwise the bytes are
// Base64 text, so 30 bytes give 40 characters and 48 bytes give 64.
std::string RandomText(size_t bytes, bool upper_hex) {
  std::string raw = base::RandomBytes(bytes);
  if (!upper_hex) return base::Base64Encode(raw);
  std::string hex = base::HexEncode(raw);
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return hex;
}
}  // namespace

// Each handler gets the validated arguments and the CallContext, whose thing and key_id come from
// the successful Authenticate verdict.
DeviceService::DeviceService(CloudState& cloud) : JsonService(cloud, "device", &CloudState::device) {
  // Creates the core device record on first contact with status HEALTHY and an empty component
  // map. A later Hello only refreshes the timestamp and the optional runtime version, so
  // FirstContact is true exactly once per thing.
  Register("Hello", [this](const Args& a, const CallContext& ctx) {
    json& devices = cloud_.fernleaf["coreDevices"];
    bool first = !devices.contains(ctx.thing);
    if (first) {
      devices[ctx.thing] = {{"CoreDeviceThingName", ctx.thing}, {"Status", "HEALTHY"}, {"components", json::object()}};
    }
    json& d = devices[ctx.thing];
    d["LastStatusUpdateTimestamp"] = NowSeconds();
    if (auto v = a.OptStr("RuntimeVersion")) d["RuntimeVersion"] = *v;
    return json{{"ThingName", ctx.thing}, {"CoreDeviceStatus", d["Status"]}, {"FirstContact", first}};
  });
  Register("GetDeployments", [this](const Args&, const CallContext& ctx) {
    // The thing's own deployment comes first, then one per thing group that lists it. Each group's
    // deployment follows in the iteration order of thingGroups.
    if (!cloud_.iot["things"].contains(ctx.thing)) Fail(403, "CertificateNotAttached", "no thing " + ctx.thing);
    std::vector<std::string> targets = {cloud_.iot["things"][ctx.thing]["ThingZid"]};
    for (const auto& g : cloud_.iot["thingGroups"]) {
      if (SetHas(g["things"], ctx.thing)) targets.push_back(g["ThingGroupZid"]);
    }
    json out = json::array();
    for (const auto& target : targets) {
      const json* newest = nullptr;
      // For each target, picks the deployment with the highest seq and skips CANCELED ones. A
      // target with only canceled deployments adds nothing.
      for (const auto& d : cloud_.fernleaf["deployments"]) {
        if (d["TargetZid"] != target || d["DeploymentStatus"] == "CANCELED") continue;
        if (!newest || d["seq"] > (*newest)["seq"]) newest = &d;
      }
      if (newest) out.push_back(DeploymentView(*newest));
    }
    return json{{"Deployments", out}};
  });
  // Every component entry is validated before any state changes, so one bad entry rejects the
  // whole report.
  Register("ReportStatus", [this](const Args& a, const CallContext& ctx) {
    std::vector<json> reported;
    if (const json* list = a.Find("Components")) {
      if (!list->is_array()) Invalid("Components must be a list");
      for (const auto& c : *list) {
        if (!c.is_object() || !c.value("ComponentName", json()).is_string() || !c.value("State", json()).is_string() ||
            !KnownState(c["State"])) {
          Invalid("each component needs ComponentName and a known State");
        }
        reported.push_back(c);
      }
    }
    auto reported_status = a.OptStr("DeploymentStatus");
    if (reported_status && *reported_status != "IN_PROGRESS" && *reported_status != "FAILED") {
      Invalid("DeploymentStatus must be IN_PROGRESS or FAILED");
    }
    // The device's own view of its components.
    if (auto dev = cloud_.fernleaf["coreDevices"].find(ctx.thing); dev != cloud_.fernleaf["coreDevices"].end()) {
      for (const auto& c : reported) {
        (*dev)["components"][c["ComponentName"].get<std::string>()] = {
            {"ComponentVersion", c.value("ComponentVersion", "")}, {"State", c["State"]}, {"Message", c.value("Message", "")}};
      }
      bool healthy = true;
      for (const auto& c : (*dev)["components"]) healthy = healthy && !IsBad(c["State"]);
      (*dev)["Status"] = healthy ? "HEALTHY" : "UNHEALTHY";
      (*dev)["LastStatusUpdateTimestamp"] = NowSeconds();
    }
    auto id = a.OptStr("DeploymentId");
    // A report without a deployment id only updates the device view and answers an empty object.
    if (!id || id->empty()) return json::object();
    json& d = DeploymentFor(*id, ctx.thing);
    json& e = d["executions"][ctx.thing];
    // An execution record is created on this thing's first report for the deployment. Later
    // reports merge into its component map per component name.
    if (!e.is_object()) e = {{"status", "IN_PROGRESS"}, {"components", json::object()}};
    for (const auto& c : reported) {
      e["components"][c["ComponentName"].get<std::string>()] = {{"ComponentVersion", c.value("ComponentVersion", "")},
                                                                {"State", c["State"]}};
    }
    // Only the device's reports move an execution: nothing completes by itself.
    std::string status = "COMPLETED";
    // Starts from COMPLETED and walks the deployment's components. A missing report, a version
    // other than the deployed one, or a state other than RUNNING or FINISHED lowers the result to
    // IN_PROGRESS. A BROKEN or ERRORED current version makes it FAILED, and nothing raises it
    // back. For example, Nucleus 2.5.0 RUNNING with Hello 0.9.0 RUNNING gives IN_PROGRESS, because
    // 0.9.0 is not the deployed 1.0.0.
    for (auto it = d["Components"].begin(); it != d["Components"].end(); ++it) {
      auto r = e["components"].find(it.key());
      if (r == e["components"].end()) {
        status = status == "FAILED" ? status : "IN_PROGRESS";
        continue;
      }
      std::string version = (*r)["ComponentVersion"];
      // An empty reported version counts as current.
      bool current = version.empty() || json(version) == (*it)["ComponentVersion"];
      std::string state = (*r)["State"];
      if (current && IsBad(state)) {
        status = "FAILED";
      } else if (!current || (state != "RUNNING" && state != "FINISHED")) {
        status = status == "FAILED" ? status : "IN_PROGRESS";
      }
    }
    // The device can force FAILED even when every component looks fine. IN_PROGRESS from the
    // device never overrides a computed COMPLETED.
    if (reported_status == "FAILED") status = "FAILED";
    if (auto m = a.OptStr("Message")) e["message"] = *m;
    e["status"] = status;
    FernleafService::Evaluate(cloud_, d);
    return json{{"DeploymentStatus", d["DeploymentStatus"]}};
  });
  // Issues temporary credentials for the role behind a role alias. The policy check follows the
  // order: any denying policy ends the call, and at least one attached policy must allow.
  Register("GetCredentials", [this](const Args& a, const CallContext& ctx) {
    const std::string alias_name = a.Str("RoleAlias");
    auto alias = cloud_.iot["roleAliases"].find(alias_name);
    if (alias == cloud_.iot["roleAliases"].end()) NotFound("no role alias " + alias_name);
    // The certificate's IoT policies must allow assuming the role through this alias.
    if (!cloud_.iot["certificates"].contains(ctx.key_id)) Fail(403, "UnrecognizedCertificate", "no certificate");
    const std::string cert_zid = cloud_.iot["certificates"][ctx.key_id]["CertificateZid"];
    bool allowed = false;
    for (const auto& p : cloud_.iot["policies"]) {
      if (!SetHas(p["targets"], cert_zid)) continue;
      // A policy document that does not parse becomes a discarded JSON value, because exceptions
      // are turned off in this parse call.
      Decision d = Evaluate(json::parse(p["PolicyDocument"].get<std::string>(), nullptr, false),
                            "iot:AssumeRoleWithCertificate", (*alias)["RoleAliasZid"].get<std::string>());
      if (d == Decision::kDeny) Fail(403, "AccessDeniedException", "a policy of the certificate denies the role alias");
      allowed = allowed || d == Decision::kAllow;
    }
    if (!allowed) {
      Fail(403, "AccessDeniedException", "no policy of the certificate allows iot:AssumeRoleWithCertificate on " +
                                             (*alias)["RoleAliasZid"].get<std::string>());
    }
    const std::string role = (*alias)["RoleZid"];
    if (!cloud_.RoleByZid(role)) Fail(403, "AccessDeniedException", "the role " + role + " of the alias does not exist");
    int64_t now = NowSeconds();
    json& creds = part()["credentials"];
    // Expired credentials are purged each time new ones are issued, so the part never grows with
    // dead entries past the next issue.
    for (auto it = creds.begin(); it != creds.end();) {
      it = (*it)["expires"].get<int64_t>() <= now ? creds.erase(it) : std::next(it);
    }
    int64_t expires = now + (*alias)["CredentialDurationSeconds"].get<int64_t>();
    // The key id is "ASIA" followed by 16 hex characters, 20 characters in all. The secret and the
    // session token stay stored under it for later request checks.
    const std::string key_id = "ASIA" + RandomText(8, true);
    json c = {{"secret", RandomText(30, false)},
              {"SessionToken", RandomText(48, false)},
              {"roleZid", role},
              {"thing", ctx.thing},
              {"expires", expires}};
    creds[key_id] = c;
    return json{{"Credentials",
                 {{"AccessKeyId", key_id},
                  {"SecretAccessKey", c["secret"]},
                  {"SessionToken", c["SessionToken"]},
                  {"Expiration", base::FormatRFC3339UTC(std::chrono::system_clock::from_time_t(expires))}}}};
  });
  // Answers 404 in three cases: the deployment does not target this thing, it has no such
  // component, or the component's version is not built from a Flit function.
  Register("GetFunctionCode", [this](const Args& a, const CallContext& ctx) {
    json& d = DeploymentFor(a.Str("DeploymentId"), ctx.thing);
    const std::string name = a.Str("ComponentName");
    if (!d["Components"].contains(name)) NotFound("the deployment has no component " + name);
    auto c = cloud_.fernleaf["components"].find(
        FernleafService::ComponentVersionZid(cloud_, name, d["Components"][name]["ComponentVersion"]));
    if (c == cloud_.fernleaf["components"].end() || !(*c)["flit"].is_object()) {
      NotFound("component " + name + " is not made from a Flit function");
    }
    auto version = FlitService::PublishedVersion(cloud_, (*c)["flit"]["FlitZid"]);
    if (!version) NotFound("the Flit function of " + name + " no longer exists");
    return json{{"FunctionName", (*version)["FunctionName"]}, {"FunctionZid", (*version)["FunctionZid"]},
                {"Version", (*version)["Version"]},           {"Handler", (*version)["Handler"]},
                {"Runtime", (*version)["Runtime"]},           {"CodeSha256", (*version)["CodeSha256"]},
                {"ZipFile", (*version)["Code"]}};
  });
  // Shared by Subscribe and Unsubscribe. Every topic is checked as a filter, so wildcards are
  // allowed, before any change is made.
  auto subscriptions = [this](const Args& a, const CallContext& ctx, bool add) {
    const json* topics = a.Find("Topics");
    if (!topics || !topics->is_array() || topics->empty()) Invalid("Topics must be a non-empty list of texts");
    for (const auto& t : *topics) {
      if (!t.is_string()) Invalid("Topics must be a non-empty list of texts");
      IotDataService::CheckTopic(t, true);
    }
    json& mine = cloud_.iotdata["subscriptions"][ctx.thing];
    for (const auto& t : *topics) add ? (void)SetAdd(mine, t) : (void)SetRemove(mine, t);
    // Copies the set before an empty set is erased, so an unsubscribe that removes the last filter
    // still answers an empty list.
    json out = mine;
    if (mine.empty()) cloud_.iotdata["subscriptions"].erase(ctx.thing);
    return json{{"Subscriptions", out}};
  };
  Register("Subscribe", [subscriptions](const Args& a, const CallContext& ctx) { return subscriptions(a, ctx, true); });
  Register("Unsubscribe", [subscriptions](const Args& a, const CallContext& ctx) { return subscriptions(a, ctx, false); });
  Register("Publish", [this](const Args& a, const CallContext& ctx) {
    const std::string topic = a.Str("Topic");
    // Checked as a topic name rather than a filter, so wildcard topics cannot be published to.
    IotDataService::CheckTopic(topic, false);
    auto payload = a.OptStr("Payload").value_or("");
    DecodeBase64Member(payload, "Payload");
    int64_t qos = a.OptInt("Qos").value_or(0);
    if (qos != 0 && qos != 1) Invalid("Qos must be 0 or 1");
    // The sender is recorded as "thing:<name>", which the message log shows.
    IotDataService::Deliver(cloud_, "thing:" + ctx.thing, topic, payload, static_cast<int>(qos));
    return json::object();
  });
}

// The part starts with an empty credentials map, keyed by access key id.
json DeviceService::Empty() const { return json{{"credentials", json::object()}}; }

// "/device/Hello" routes to Hello. "/device/" and "/device/a/b" match nothing, so another service
// may claim them.
std::optional<Route> DeviceService::Match(const EmuRequest& request) const {
  if (!request.path.starts_with(kPrefix)) return std::nullopt;
  std::string op = request.path.substr(std::string_view(kPrefix).size());
  if (op.empty() || op.find('/') != std::string::npos) return std::nullopt;
  return Route{Name(), op, "", Auth::kDevice};
}

// Checks the headers, then the certificate state and attachment under cloud_.mu, then the clock
// skew, and last the signature. Only the PEM is copied out of the shared state, so verification
// runs without the lock.
Verdict DeviceService::Authenticate(const Route&, const EmuRequest& req, std::chrono::system_clock::time_point now) {
  const std::string thing = req.Header("X-Nimbus-Thing-Name");
  const std::string cert_id = req.Header("X-Nimbus-Certificate-Id");
  const std::string stamp = req.Header("X-Nimbus-Device-Date");
  const std::string signature_text = req.Header("X-Nimbus-Device-Signature");
  if (thing.empty() || cert_id.empty() || stamp.empty() || signature_text.empty()) {
    return Refuse("MissingAuthenticationToken",
                  "device calls need X-Nimbus-Thing-Name, X-Nimbus-Certificate-Id, X-Nimbus-Device-Date and "
                  "X-Nimbus-Device-Signature",
                  thing);
  }
  std::string pem;
  {
    std::lock_guard lock(cloud_.mu);
    auto cert = cloud_.iot["certificates"].find(cert_id);
    if (cert == cloud_.iot["certificates"].end()) {
      return Refuse("UnrecognizedCertificate", "no certificate " + cert_id, thing);
    }
    if ((*cert)["Status"] != "ACTIVE") {
      return Refuse("CertificateNotActive", "certificate " + cert_id + " is " + (*cert)["Status"].get<std::string>(),
                    thing);
    }
    auto t = cloud_.iot["things"].find(thing);
    if (t == cloud_.iot["things"].end() || !SetHas((*t)["principals"], (*cert)["CertificateZid"])) {
      return Refuse("CertificateNotAttached", "certificate " + cert_id + " is not attached to thing " + thing, thing);
    }
    pem = (*cert)["CertificatePem"];
  }
  auto when = ParseSigningStamp(stamp);
  if (!when) return Refuse("SignatureDoesNotMatch", "X-Nimbus-Device-Date is not YYYYMMDDTHHMMSSZ", thing);
  if ((now > *when ? now - *when : *when - now) > kMaxSkew) {
    return Refuse("SignatureDoesNotMatch", "the request time is more than 15 minutes from the server time", thing);
  }
  auto signature = base::Base64Decode(signature_text);
  // The string to sign binds the method, path, stamp, thing, certificate id and body hash. It must
  // match SignDeviceRequest byte for byte, newlines included.
  const std::string to_sign = "NIMBUS-DEVICE-SHA256\n" + req.method + "\n" + req.path + "\n" + stamp + "\n" + thing +
                              "\n" + cert_id + "\n" + base::Sha256Hex(req.body);
  if (!signature || !VerifyWithCertificate(pem, to_sign, *signature)) {
    return Refuse("SignatureDoesNotMatch", "the signature was not made with the key of certificate " + cert_id, thing);
  }
  Verdict ok;
  ok.ok = true;
  ok.key_id = cert_id;
  ok.thing = thing;
  return ok;
}

// ReceiveMessages runs outside JsonService::Serve so that it controls cloud_.mu itself and can
// release it while it waits.
EmuResponse DeviceService::Serve(const Route& route, const EmuRequest& request, const CallContext& context) {
  if (route.operation == "ReceiveMessages" && request.method == "POST") {
    return RunOperation([&] { return ReceiveMessages(Args(request.body), context); });
  }
  return JsonService::Serve(route, request, context);
}

// The acknowledgment is applied before waiting, so a call acknowledging everything and waiting 0
// seconds returns nothing unless newer messages exist.
json DeviceService::ReceiveMessages(const Args& a, const CallContext& ctx) {
  int64_t wait = a.OptInt("WaitSeconds").value_or(0);
  int64_t max = a.OptInt("MaxMessages").value_or(10);
  auto ack = a.OptInt("AckThrough");
  if (wait < 0 || wait > 20) Invalid("WaitSeconds must be between 0 and 20");
  if (max < 1 || max > 100) Invalid("MaxMessages must be between 1 and 100");
  std::unique_lock lock(cloud_.mu);
  auto pending = [&]() -> json* {
    auto q = cloud_.iotdata["queues"].find(ctx.thing);
    if (q == cloud_.iotdata["queues"].end() || (*q)["messages"].empty()) return nullptr;
    return &(*q)["messages"];
  };
  if (ack) {
    if (json* messages = pending()) {
      while (!messages->empty() && (*messages)[0]["Sequence"].get<int64_t>() <= *ack) messages->erase(messages->begin());
    }
  }
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(wait);
  // Waits up to `wait` seconds, releasing the lock meanwhile. It wakes early when the emulator
  // stops or when any message is queued for this thing.
  cloud_.changed.wait_until(lock, deadline, [&] { return cloud_.stopping || pending() != nullptr; });
  json out = json::array();
  // Returns up to `max` of the oldest messages without removing them; they come back on every call
  // until acknowledged.
  if (json* messages = pending()) {
    for (const auto& m : *messages) {
      if (static_cast<int64_t>(out.size()) >= max) break;
      out.push_back(m);
    }
  }
  return json{{"Messages", out}};
}

// Resolves the deployment's target to its things through FernleafService::TargetThings, so group
// deployments accept reports from any member.
json& DeviceService::DeploymentFor(const std::string& id, const std::string& thing) {
  auto d = cloud_.fernleaf["deployments"].find(id);
  if (d == cloud_.fernleaf["deployments"].end()) NotFound("no deployment " + id);
  std::vector<std::string> things = FernleafService::TargetThings(cloud_, (*d)["TargetZid"]);
  if (std::find(things.begin(), things.end(), thing) == things.end()) {
    NotFound("deployment " + id + " does not target thing " + thing);
  }
  return *d;
}

// Builds the device's view of a deployment. nlohmann::json objects iterate keys in sorted order,
// so components are listed by name. Recipe, artifacts and Flit details are added only when the
// component version is known.
json DeviceService::DeploymentView(const json& d) const {
  const std::string target = d["TargetZid"];
  json components = json::array();
  for (auto it = d["Components"].begin(); it != d["Components"].end(); ++it) {
    json entry = {{"ComponentName", it.key()}, {"ComponentVersion", (*it)["ComponentVersion"]}, {"Artifacts", json::array()}};
    if (it->contains("ConfigurationUpdate")) entry["ConfigurationUpdate"] = (*it)["ConfigurationUpdate"];
    auto c = cloud_.fernleaf["components"].find(
        FernleafService::ComponentVersionZid(cloud_, it.key(), (*it)["ComponentVersion"]));
    if (c != cloud_.fernleaf["components"].end()) {
      entry["ComponentZid"] = (*c)["Zid"];
      if ((*c)["recipe"].is_string()) entry["Recipe"] = (*c)["recipe"];
      entry["Artifacts"] = (*c)["artifacts"];
      if ((*c)["flit"].is_object()) {
        json fn = {{"ComponentFlitParameters", (*c)["flit"]["ComponentFlitParameters"]}};
        // When the Flit function's published version is gone, FlitFunction still carries the
        // parameters but no function fields.
        if (auto v = FlitService::PublishedVersion(cloud_, (*c)["flit"]["FlitZid"])) {
          for (const char* k : {"FunctionName", "FunctionZid", "Version", "Handler", "Runtime"}) fn[k] = (*v)[k];
        }
        entry["FlitFunction"] = fn;
      }
    }
    components.push_back(std::move(entry));
  }
  // The target type is inferred only from whether the zid contains ":thinggroup/".
  bool group = target.find(":thinggroup/") != std::string::npos;
  return json{{"DeploymentId", d["DeploymentId"]},
              {"DeploymentName", d["DeploymentName"]},
              {"TargetZid", target},
              {"TargetType", group ? "thinggroup" : "thing"},
              {"DeploymentStatus", d["DeploymentStatus"]},
              {"CreationTimestamp", d["CreationTimestamp"]},
              {"Components", components}};
}

}  // namespace emulator
