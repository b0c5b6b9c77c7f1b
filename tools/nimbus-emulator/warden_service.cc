/*
 * Emulates Warden roles and managed policies as JSON kept in the part of CloudState that part()
 * returns. The constructor registers one handler per operation, and each handler reads its
 * arguments from Args and edits part(). Empty gives that state's shape: a "roles" object keyed by
 * role name and a "policies" object keyed by policy ZID. Each role lists attached policy ZIDs in
 * its "policies" array. Role and Policy look up entries and report NotFound when one is missing.
 * The delete handlers check these links in both directions before removing anything.
 */
#include "warden_service.h"

#include "base/crypto.h"

namespace emulator {

using nlohmann::json;

namespace {
// Warden is global: its ZIDs carry no region.
std::string WardenZid(const std::string& resource) { return MakeZid("warden", "", resource); }

// Eight random bytes give 16 hex digits, which are upper-cased and placed after the prefix. With
// "AROA", the id is 20 characters long.
std::string ShortId(const char* prefix) {
  std::string hex = base::HexEncode(base::RandomBytes(8));
  for (char& c : hex) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return prefix + hex;
}

// Only checks that the text parses to a JSON object. The original text is returned and stored, not
// a re-serialised form.
std::string Document(const Args& a, const char* member) {
  std::string doc = a.Str(member);
  json parsed = json::parse(doc, nullptr, false);
  if (parsed.is_discarded() || !parsed.is_object()) {
    Fail(400, "MalformedPolicyDocument", std::string(member) + " is not a JSON object");
  }
  return doc;
}

// This is the client view of a stored role. The internal "policies" list is left out.
json RoleView(const json& r) {
  return json{{"RoleName", r["RoleName"]},
              {"Zid", r["Zid"]},
              {"RoleId", r["RoleId"]},
              {"AssumeRolePolicyDocument", r["AssumeRolePolicyDocument"]},
              {"Description", r["Description"]}};
}
}  // namespace

WardenService::WardenService(CloudState& cloud) : JsonService(cloud, "warden", &CloudState::warden) {
  Register("CreateRole", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("RoleName");
    std::string trust = Document(a, "AssumeRolePolicyDocument");
    // This check runs after Document, so a malformed trust document is reported before a duplicate
    // name.
    if (part()["roles"].contains(name)) Conflict("EntityAlreadyExists", "role " + name + " exists");
    json role = {{"RoleName", name},
                 {"Zid", WardenZid("role/" + name)},
                 {"RoleId", ShortId("AROA")},
                 {"AssumeRolePolicyDocument", trust},
                 {"Description", a.OptStr("Description").value_or("")},
                 {"policies", json::array()}};
    part()["roles"][name] = role;
    return json{{"Role", RoleView(role)}};
  });
  // Role reports NotFound for an unknown name before RoleView reads anything.
  Register("GetRole", [this](const Args& a, const CallContext&) { return json{{"Role", RoleView(Role(a.Str("RoleName")))}}; });
  Register("DeleteRole", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("RoleName");
    json& role = Role(name);
    // A role with any attached policy is refused, and the message gives the count of attached
    // policies.
    if (!role["policies"].empty()) {
      Conflict("DeleteConflictException", "role " + name + " still has " + std::to_string(role["policies"].size()) +
                                              " policy(ies) attached: detach them first");
    }
    part()["roles"].erase(name);
    return json::object();
  });
  Register("ListRoles", [this](const Args& a, const CallContext&) {
    std::vector<json> items;
    // nlohmann objects iterate in key order, so roles reach Page sorted by name.
    for (const auto& r : part()["roles"]) items.push_back({{"RoleName", r["RoleName"]}, {"Zid", r["Zid"]}});
    return Page(std::move(items), a, "Roles");
  });
  Register("CreatePolicy", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("PolicyName");
    std::string doc = Document(a, "PolicyDocument");
    // Policies are keyed by a ZID built from the name, so a second policy with the same name
    // conflicts. Later operations identify the policy by this ZID.
    const std::string zid = WardenZid("policy/" + name);
    if (part()["policies"].contains(zid)) Conflict("EntityAlreadyExists", "policy " + name + " exists");
    json policy = {{"PolicyName", name}, {"Zid", zid}, {"PolicyId", ShortId("ANPA")}, {"PolicyDocument", doc}};
    part()["policies"][zid] = policy;
    return json{{"Policy", {{"PolicyName", name}, {"Zid", zid}, {"PolicyId", policy["PolicyId"]}}}};
  });
  Register("DeletePolicy", [this](const Args& a, const CallContext&) {
    const std::string zid = a.Str("PolicyZid");
    // Called only to report NotFound for an unknown ZID before the attachment scan.
    Policy(zid);
    // Every role is scanned, so deleting a policy costs one lookup per role.
    for (const auto& role : part()["roles"]) {
      if (SetHas(role["policies"], zid)) {
        Conflict("DeleteConflictException",
                 "policy " + zid + " is still attached to role " + role["RoleName"].get<std::string>());
      }
    }
    part()["policies"].erase(zid);
    return json::object();
  });
  Register("ListPolicies", [this](const Args& a, const CallContext&) {
    std::vector<json> items;
    // Policies come out sorted by ZID, which is their key.
    for (const auto& p : part()["policies"]) items.push_back({{"PolicyName", p["PolicyName"]}, {"Zid", p["Zid"]}});
    return Page(std::move(items), a, "Policies");
  });
  Register("AttachRolePolicy", [this](const Args& a, const CallContext&) {
    json& role = Role(a.Str("RoleName"));
    const std::string zid = a.Str("PolicyZid");
    // Checking that the policy exists before linking it means a role only references known
    // policies.
    Policy(zid);
    SetAdd(role["policies"], zid);
    return json::object();
  });
  Register("DetachRolePolicy", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("RoleName");
    json& role = Role(name);
    const std::string zid = a.Str("PolicyZid");
    Policy(zid);
    // A policy that exists but is not attached to this role is reported as not found.
    if (!SetRemove(role["policies"], zid)) NotFound("policy " + zid + " is not attached to role " + name);
    return json::object();
  });
  Register("ListRolePolicies", [this](const Args& a, const CallContext&) {
    const json& role = Role(a.Str("RoleName"));
    std::vector<json> names;
    // Each stored ZID is resolved to its name through Policy. Because DeletePolicy refuses
    // attached policies, these lookups find an entry.
    for (const auto& zid : role["policies"]) names.push_back(Policy(zid.get<std::string>())["PolicyName"]);
    return Page(std::move(names), a, "PolicyNames");
  });
}

// Gives the shape of the warden state when it has no roles and no policies.
json WardenService::Empty() const { return json{{"roles", json::object()}, {"policies", json::object()}}; }

// Returns a reference into the state, so callers such as AttachRolePolicy change the stored role
// directly.
json& WardenService::Role(const std::string& name) {
  auto it = part()["roles"].find(name);
  if (it == part()["roles"].end()) NotFound("no role " + name);
  return *it;
}

json& WardenService::Policy(const std::string& zid) {
  auto it = part()["policies"].find(zid);
  if (it == part()["policies"].end()) NotFound("no policy " + zid);
  return *it;
}

}  // namespace emulator
