/*
 * Emulates a device-management service whose state, kept in the cloud's iot part, holds
 * certificates by id and things, policies, thing groups and role aliases by name. Operations
 * registered in the constructor read and change these maps. Links are arrays inside the records: a
 * thing's principals and a policy's targets hold certificate ZIDs, a group's things hold thing
 * names. Certificates are issued by the cloud's CA, whose PEM is also served without
 * authentication at a fixed path through Match and Serve, and is saved and loaded alongside the
 * service state. Lookup helpers report not-found for unknown keys.
 */
#include "iot_service.h"

#include "base/crypto.h"

namespace emulator {

using nlohmann::json;

namespace {
// Compared exactly with the request path, which excludes the query.
constexpr const char* kCaPath = "/repository/CumuloRootCA1.pem";

// Names must have 1 to 128 characters, each a letter, digit, '-', '_' or ':'.
void CheckName(const std::string& name, const char* what) {
  bool ok = !name.empty() && name.size() <= 128;
  for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == ':');
  if (!ok) Invalid(std::string("invalid ") + what + " \"" + name + "\"");
}

// Applies the view to each record in key order and returns the results as a JSON array, ready for
// Page.
json List(const json& collection, const std::function<json(const json&)>& view) {
  std::vector<json> items;
  for (const auto& item : collection) items.push_back(view(item));
  return items;
}
}  // namespace

IotService::IotService(CloudState& cloud) : JsonService(cloud, "iot", &CloudState::iot) {
  Register("CreateKeysAndCertificate", [this](const Args& a, const CallContext&) {
    // Without SetAsActive the certificate starts INACTIVE.
    bool active = a.Bool("SetAsActive", false);
    auto issued = cloud_.ca.Issue();
    // An issuing failure in the CA is reported as a server error, not as bad input.
    if (!issued) Fail(500, "InternalFailure", issued.error().message());
    std::string zid = Zid("cert/" + issued->id);
    // Only the certificate is stored; the key pair appears solely in this reply.
    part()["certificates"][issued->id] = {{"CertificateId", issued->id},
                                          {"CertificateZid", zid},
                                          {"CertificatePem", issued->certificate_pem},
                                          {"Status", active ? "ACTIVE" : "INACTIVE"},
                                          {"CreationDate", NowSeconds()}};
    return json{{"CertificateZid", zid},
                {"CertificateId", issued->id},
                {"CertificatePem", issued->certificate_pem},
                {"KeyPair", {{"PublicKey", issued->public_key_pem}, {"PrivateKey", issued->private_key_pem}}}};
  });
  Register("UpdateCertificate", [this](const Args& a, const CallContext&) {
    json& cert = Certificate(a.Str("CertificateId"));
    std::string status = a.Str("NewStatus");
    // Only the three listed states are accepted.
    if (status != "ACTIVE" && status != "INACTIVE" && status != "REVOKED") Invalid("invalid NewStatus " + status);
    // REVOKED is final: a revoked certificate can be set to REVOKED again but to nothing else.
    if (cert["Status"] == "REVOKED" && status != "REVOKED") {
      Conflict("CertificateStateException", "a revoked certificate cannot change its status");
    }
    cert["Status"] = status;
    return json::object();
  });
  Register("DescribeCertificate", [this](const Args& a, const CallContext&) {
    const json& cert = Certificate(a.Str("CertificateId"));
    // The whole stored record is returned, certificate PEM included.
    return json{{"CertificateDescription", cert}};
  });
  Register("DeleteCertificate", [this](const Args& a, const CallContext&) {
    const std::string id = a.Str("CertificateId");
    json& cert = Certificate(id);
    // Only an ACTIVE certificate is refused outright; an INACTIVE or REVOKED one can be deleted
    // once it is unlinked.
    if (cert["Status"] == "ACTIVE") {
      Conflict("CertificateStateException", "certificate " + id + " is ACTIVE: make it INACTIVE before deleting it");
    }
    const std::string zid = cert["CertificateZid"];
    // Every thing and then every policy is scanned, and the first link found is named in the
    // conflict.
    for (const auto& thing : part()["things"]) {
      if (SetHas(thing["principals"], zid)) {
        Conflict("DeleteConflictException", "certificate " + id + " is still attached to thing " +
                                                thing["ThingName"].get<std::string>());
      }
    }
    for (const auto& policy : part()["policies"]) {
      if (SetHas(policy["targets"], zid)) {
        Conflict("DeleteConflictException", "certificate " + id + " still has policy " +
                                                policy["PolicyName"].get<std::string>() + " attached");
      }
    }
    part()["certificates"].erase(id);
    return json::object();
  });
  Register("ListCertificates", [this](const Args& a, const CallContext&) {
    return Page(List(part()["certificates"],
                     [](const json& c) {
                       return json{{"CertificateZid", c["CertificateZid"]},
                                   {"CertificateId", c["CertificateId"]},
                                   {"Status", c["Status"]}};
                     }),
                a, "Certificates");
  });

  Register("CreateThing", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("ThingName");
    CheckName(name, "thing name");
    json& things = part()["things"];
    // Creating an existing thing again with the same (empty) attributes succeeds, as in the cloud.
    if (!things.contains(name)) {
      things[name] = {{"ThingName", name},
                      {"ThingZid", Zid("thing/" + name)},
                      {"ThingId", base::NewUuidV4()},
                      {"principals", json::array()}};
    }
    const json& t = things[name];
    return json{{"ThingName", name}, {"ThingZid", t["ThingZid"]}, {"ThingId", t["ThingId"]}};
  });
  Register("DescribeThing", [this](const Args& a, const CallContext&) {
    const json& t = Thing(a.Str("ThingName"));
    return json{{"ThingName", t["ThingName"]}, {"ThingZid", t["ThingZid"]}, {"ThingId", t["ThingId"]}};
  });
  Register("DeleteThing", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("ThingName");
    json& t = Thing(name);
    // Certificates must be detached before the thing can go.
    if (!t["principals"].empty()) {
      Conflict("DeleteConflictException", "thing " + name + " still has principals attached: detach them first");
    }
    // Group membership, unlike principals, is removed here without complaint.
    for (auto& group : part()["thingGroups"]) SetRemove(group["things"], name);
    part()["things"].erase(name);
    return json::object();
  });
  Register("ListThings", [this](const Args& a, const CallContext&) {
    return Page(List(part()["things"],
                     [](const json& t) { return json{{"ThingName", t["ThingName"]}, {"ThingZid", t["ThingZid"]}}; }),
                a, "Things");
  });
  Register("AttachThingPrincipal", [this](const Args& a, const CallContext&) {
    json& t = Thing(a.Str("ThingName"));
    std::string principal = a.Str("Principal");
    // Called only to check the principal: it must be this region's certificate ZID naming a stored
    // certificate, or the call fails as not found.
    CertificateByZid(principal);
    SetAdd(t["principals"], principal);
    return json::object();
  });
  Register("DetachThingPrincipal", [this](const Args& a, const CallContext&) {
    json& t = Thing(a.Str("ThingName"));
    std::string principal = a.Str("Principal");
    // The same check runs on detach, so the certificate must still exist.
    CertificateByZid(principal);
    SetRemove(t["principals"], principal);
    return json::object();
  });
  Register("ListThingPrincipals", [this](const Args& a, const CallContext&) {
    const json& t = Thing(a.Str("ThingName"));
    // Principals are listed in the order they are stored.
    return Page(t["principals"].get<std::vector<json>>(), a, "Principals");
  });

  Register("CreatePolicy", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("PolicyName");
    CheckName(name, "policy name");
    const std::string doc = a.Str("PolicyDocument");
    // With exceptions off, invalid JSON yields a discarded value instead of throwing.
    json parsed = json::parse(doc, nullptr, false);
    // Only the outer shape is checked; the Statement's content is not examined.
    if (parsed.is_discarded() || !parsed.is_object() || !parsed.contains("Statement")) {
      Fail(400, "MalformedPolicyException", "the policy document is not a JSON object with a Statement");
    }
    // The duplicate check comes after the document is validated.
    if (part()["policies"].contains(name)) Conflict("ResourceAlreadyExistsException", "policy " + name + " exists");
    std::string zid = Zid("policy/" + name);
    // The document is kept as the original string, so GetPolicy returns it exactly as sent.
    part()["policies"][name] = {
        {"PolicyName", name}, {"PolicyZid", zid}, {"PolicyDocument", doc}, {"targets", json::array()}};
    return json{{"PolicyName", name}, {"PolicyZid", zid}, {"PolicyDocument", doc}};
  });
  Register("GetPolicy", [this](const Args& a, const CallContext&) {
    const json& p = Policy(a.Str("PolicyName"));
    return json{{"PolicyName", p["PolicyName"]}, {"PolicyZid", p["PolicyZid"]}, {"PolicyDocument", p["PolicyDocument"]}};
  });
  Register("DeletePolicy", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("PolicyName");
    json& p = Policy(name);
    // Example: a policy attached to two certificates fails with "still attached to 2 target(s)".
    if (!p["targets"].empty()) {
      Conflict("DeleteConflictException", "policy " + name + " is still attached to " +
                                              std::to_string(p["targets"].size()) + " target(s): detach it first");
    }
    part()["policies"].erase(name);
    return json::object();
  });
  Register("ListPolicies", [this](const Args& a, const CallContext&) {
    return Page(List(part()["policies"],
                     [](const json& p) { return json{{"PolicyName", p["PolicyName"]}, {"PolicyZid", p["PolicyZid"]}}; }),
                a, "Policies");
  });
  Register("AttachPolicy", [this](const Args& a, const CallContext&) {
    json& p = Policy(a.Str("PolicyName"));
    std::string target = a.Str("Target");
    // Only certificate ZIDs are accepted as targets.
    CertificateByZid(target);
    SetAdd(p["targets"], target);
    return json::object();
  });
  Register("DetachPolicy", [this](const Args& a, const CallContext&) {
    json& p = Policy(a.Str("PolicyName"));
    std::string target = a.Str("Target");
    CertificateByZid(target);
    SetRemove(p["targets"], target);
    return json::object();
  });
  Register("ListTargetsForPolicy", [this](const Args& a, const CallContext&) {
    const json& p = Policy(a.Str("PolicyName"));
    return Page(p["targets"].get<std::vector<json>>(), a, "Targets");
  });

  Register("CreateThingGroup", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("ThingGroupName");
    CheckName(name, "thing group name");
    json& groups = part()["thingGroups"];
    // As with things, creating an existing group again returns it.
    if (!groups.contains(name)) {
      groups[name] = {{"ThingGroupName", name}, {"ThingGroupZid", Zid("thinggroup/" + name)}, {"things", json::array()}};
    }
    // On a repeat create the stored ZID is returned.
    return json{{"ThingGroupName", name}, {"ThingGroupZid", groups[name]["ThingGroupZid"]}};
  });
  Register("DescribeThingGroup", [this](const Args& a, const CallContext&) {
    const json& g = Group(a.Str("ThingGroupName"));
    return json{{"ThingGroupName", g["ThingGroupName"]}, {"ThingGroupZid", g["ThingGroupZid"]}};
  });
  Register("DeleteThingGroup", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("ThingGroupName");
    // Membership lives only in the group's array, so deleting a group needs no change to things.
    Group(name);
    part()["thingGroups"].erase(name);
    return json::object();
  });
  Register("ListThingGroups", [this](const Args& a, const CallContext&) {
    return Page(List(part()["thingGroups"],
                     [](const json& g) { return json{{"GroupName", g["ThingGroupName"]}, {"GroupZid", g["ThingGroupZid"]}}; }),
                a, "ThingGroups");
  });
  Register("AddThingToThingGroup", [this](const Args& a, const CallContext&) {
    json& g = Group(a.Str("ThingGroupName"));
    std::string thing = a.Str("ThingName");
    // The thing must exist both to be added and to be removed.
    Thing(thing);
    SetAdd(g["things"], thing);
    return json::object();
  });
  Register("RemoveThingFromThingGroup", [this](const Args& a, const CallContext&) {
    json& g = Group(a.Str("ThingGroupName"));
    std::string thing = a.Str("ThingName");
    Thing(thing);
    SetRemove(g["things"], thing);
    return json::object();
  });

  Register("CreateRoleAlias", [this](const Args& a, const CallContext&) {
    const std::string alias = a.Str("RoleAlias");
    CheckName(alias, "role alias");
    const std::string role = a.Str("RoleZid");
    // The duration defaults to 3600 seconds and must lie between 900 and 43200 inclusive; 600 or
    // 50000 is rejected.
    int64_t duration = a.OptInt("CredentialDurationSeconds").value_or(3600);
    if (duration < 900 || duration > 43200) Invalid("CredentialDurationSeconds must be between 900 and 43200");
    // The duplicate check comes after the name and duration are validated.
    if (part()["roleAliases"].contains(alias)) {
      Conflict("ResourceAlreadyExistsException", "role alias " + alias + " exists");
    }
    std::string zid = Zid("rolealias/" + alias);
    part()["roleAliases"][alias] = {
        {"RoleAlias", alias}, {"RoleAliasZid", zid}, {"RoleZid", role}, {"CredentialDurationSeconds", duration}};
    return json{{"RoleAlias", alias}, {"RoleAliasZid", zid}};
  });
  Register("DescribeRoleAlias", [this](const Args& a, const CallContext&) {
    const std::string alias = a.Str("RoleAlias");
    auto it = part()["roleAliases"].find(alias);
    if (it == part()["roleAliases"].end()) NotFound("no role alias " + alias);
    // The whole stored record, duration included, is returned.
    return json{{"RoleAliasDescription", *it}};
  });
  Register("DeleteRoleAlias", [this](const Args& a, const CallContext&) {
    const std::string alias = a.Str("RoleAlias");
    if (!part()["roleAliases"].contains(alias)) NotFound("no role alias " + alias);
    part()["roleAliases"].erase(alias);
    return json::object();
  });
  Register("ListRoleAliases", [this](const Args& a, const CallContext&) {
    // The list holds alias names only, as strings.
    return Page(List(part()["roleAliases"], [](const json& r) { return r["RoleAlias"]; }), a, "RoleAliases");
  });

  Register("DescribeEndpoint", [this](const Args& a, const CallContext& ctx) {
    const std::string type = a.Str("EndpointType");
    // Only these two endpoint types are accepted.
    if (type != "iot:Data-Merlo" && type != "iot:CredentialProvider") Invalid("unknown EndpointType " + type);
    // Both planes are served by this emulator, the data plane at the address the caller
    // reached it on; the credentials endpoint at another address of it where there is one.
    std::string address = cloud_.device_address.empty() ? ctx.host : cloud_.device_address;
    // For credentials: a configured credentials address wins; failing that, the general
    // credentials address is used, but only when no device address is set; otherwise the
    // data-plane address is used. Example: no device address and a credentials address set give
    // the caller's Host for data and that credentials address for credentials.
    if (type == "iot:CredentialProvider") {
      if (!cloud_.device_credentials_address.empty()) address = cloud_.device_credentials_address;
      else if (cloud_.device_address.empty() && !cloud_.credentials_address.empty()) address = cloud_.credentials_address;
    }
    // Reached only when nothing is configured and the request had no Host.
    if (address.empty()) Fail(500, "InternalFailure", "the request carried no Host");
    return json{{"EndpointAddress", address}};
  });
}

json IotService::Empty() const {
  return json{{"certificates", json::object()}, {"things", json::object()},      {"policies", json::object()},
              {"thingGroups", json::object()},  {"roleAliases", json::object()}};
}

std::optional<Route> IotService::Match(const EmuRequest& request) const {
  // The CA path gets a route with no auth ahead of the JSON operations.
  if (request.path == kCaPath) return Route{Name(), "GetRootCertificate", "", Auth::kNone};
  return JsonService::Match(request);
}

EmuResponse IotService::Serve(const Route& route, const EmuRequest& request, const CallContext& context) {
  // A route without auth is taken here as the CA download, which answers GET only.
  if (route.auth == Auth::kNone) {
    if (request.method != "GET") return EmuResponse::Error(405, "MethodNotAllowed", "the CA file takes GET");
    // The lock is held while reading because LoadState can replace the CA under it.
    std::lock_guard lock(cloud_.mu);
    EmuResponse r;
    r.body = cloud_.ca.certificate_pem();
    r.SetHeader("Content-Type", "application/x-pem-file");
    return r;
  }
  return JsonService::Serve(route, request, context);
}

json IotService::SaveState() const {
  json state = JsonService::SaveState();
  std::lock_guard lock(cloud_.mu);
  // The CA's certificate and private key are saved with the service state, so a restore keeps the
  // same CA.
  state["ca"] = {{"certificatePem", cloud_.ca.certificate_pem()}, {"privateKeyPem", cloud_.ca.key_pem()}};
  return state;
}

base::Status IotService::LoadState(const json& state) {
  if (!state.is_object()) return base::Err("the state must be an object");
  // A copy is loaded so that "ca" can be removed before the rest goes to the base loader.
  json rest = state;
  if (auto ca = state.find("ca"); ca != state.end()) {
    if (!ca->is_object()) return base::Err("ca must be an object");
    // A missing member is passed as an empty string; a failure to load is reported with "ca" added
    // to the error.
    auto loaded = CertAuthority::FromPem(ca->value("certificatePem", ""), ca->value("privateKeyPem", ""));
    if (!loaded) return base::Err(loaded.error().Wrap("ca"));
    std::lock_guard lock(cloud_.mu);
    cloud_.ca = std::move(*loaded);
    rest.erase("ca");
  }
  return JsonService::LoadState(rest);
}

// The lookup helpers return references into the stored state, so callers can change records in
// place.
json& IotService::Certificate(const std::string& id) {
  auto it = part()["certificates"].find(id);
  if (it == part()["certificates"].end()) NotFound("no certificate " + id);
  return *it;
}

json& IotService::Thing(const std::string& name) {
  auto it = part()["things"].find(name);
  if (it == part()["things"].end()) NotFound("no thing " + name);
  return *it;
}

json& IotService::Policy(const std::string& name) {
  auto it = part()["policies"].find(name);
  if (it == part()["policies"].end()) NotFound("no policy " + name);
  return *it;
}

json& IotService::Group(const std::string& name) {
  auto it = part()["thingGroups"].find(name);
  if (it == part()["thingGroups"].end()) NotFound("no thing group " + name);
  return *it;
}

json& IotService::CertificateByZid(const std::string& zid) {
  // Example: "<prefix>abc" names certificate "abc"; a ZID of another kind or region is reported
  // not found with the whole ZID in the message.
  const std::string prefix = Zid("cert/");
  if (!zid.starts_with(prefix)) NotFound("no certificate " + zid);
  return Certificate(zid.substr(prefix.size()));
}

}  // namespace emulator
