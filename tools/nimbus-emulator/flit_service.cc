/*
 * Emulates a serverless-function service over the JSON kept in the cloud's flit part. Each
 * function is stored by name with its role, handler, runtime, base64 code and SHA-256, plus an
 * array of published version snapshots. The operations registered in the constructor find a
 * function through Function, which reports not-found for an unknown name. A changed flag decides
 * whether PublishVersion appends a new numbered snapshot or returns the last one: creating without
 * publishing sets it, and each publish clears it. PublishedVersion reads the same state statically
 * to resolve a function or version ZID.
 */
#include "flit_service.h"

#include "base/crypto.h"

namespace emulator {

using nlohmann::json;

FlitService::FlitService(CloudState& cloud) : JsonService(cloud, "flit", &CloudState::flit) {
  Register("CreateFunction", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("FunctionName");
    // An empty name passes this check; a non-empty one must have at most 64 characters, each a
    // letter, digit, '-' or '_'.
    bool ok = name.size() <= 64;
    for (char c : name) ok = ok && (std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_');
    if (!ok) Invalid("invalid function name \"" + name + "\"");
    const std::string role = a.Str("Role");
    const std::string handler = a.Str("Handler");
    const std::string runtime = a.Str("Runtime");
    const json* code = a.Obj("Code", true);
    auto zip_text = code->find("ZipFile");
    // Code must be an object holding ZipFile as a string; a missing or non-string member is
    // rejected before any decoding.
    if (zip_text == code->end() || !zip_text->is_string()) Invalid("missing member Code.ZipFile");
    // The stored Code is the decoded bytes encoded again, and the hash is taken over the decoded
    // bytes, not over the text sent.
    std::string zip = DecodeBase64Member(*zip_text, "Code.ZipFile");
    // The conflict check runs only after the name and the code are valid, so malformed input is
    // reported before a duplicate name.
    if (part()["functions"].contains(name)) Conflict("ResourceConflictException", "function " + name + " exists");
    // The role must already exist in the cloud state under that ZID; otherwise the call fails as
    // invalid input and nothing is stored.
    if (!cloud_.RoleByZid(role)) Invalid("the role " + role + " does not exist or cannot be assumed by Flit");
    const std::string zid = Zid("function/" + name);
    json fn = {{"FunctionName", name},
               {"FunctionZid", zid},
               {"Role", role},
               {"Handler", handler},
               {"Runtime", runtime},
               {"Code", base::Base64Encode(zip)},
               {"CodeSha256", base::Sha256Hex(zip)},
               {"changed", true},
               {"versions", json::array()}};
    std::string version = "$LATEST";
    // With Publish set, version 1 is recorded at once and changed is cleared, so a following
    // PublishVersion with no edits returns 1 instead of creating 2.
    if (a.Bool("Publish", false)) {
      fn["versions"].push_back({{"Version", "1"},
                                {"Role", role},
                                {"Handler", handler},
                                {"Runtime", runtime},
                                {"Code", fn["Code"]},
                                {"CodeSha256", fn["CodeSha256"]}});
      fn["changed"] = false;
      version = "1";
    }
    // The function is written only after every check has passed, so a failed create leaves the
    // state untouched.
    part()["functions"][name] = fn;
    return json{{"FunctionName", name}, {"FunctionZid", zid}, {"Version", version}};
  });
  Register("GetFunction", [this](const Args& a, const CallContext&) {
    // GetFunction always describes the current $LATEST settings, whatever versions have been
    // published.
    const json& fn = Function(a.Str("FunctionName"));
    return json{{"Configuration",
                 {{"FunctionName", fn["FunctionName"]},
                  {"FunctionZid", fn["FunctionZid"]},
                  {"Handler", fn["Handler"]},
                  {"Runtime", fn["Runtime"]},
                  {"Role", fn["Role"]},
                  {"CodeSha256", fn["CodeSha256"]},
                  {"Version", "$LATEST"}}}};
  });
  Register("PublishVersion", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("FunctionName");
    json& fn = Function(name);
    json& versions = fn["versions"];
    // A new snapshot is taken when the settings changed since the last publish, or when there is
    // none yet. Example: create without Publish, then publish twice: the first call pushes "1",
    // the second sees changed false and a non-empty array and returns "1" again. Numbers follow
    // the array size, so after two versions the next is "3".
    if (fn["changed"].get<bool>() || versions.empty()) {
      versions.push_back({{"Version", std::to_string(versions.size() + 1)},
                          {"Role", fn["Role"]},
                          {"Handler", fn["Handler"]},
                          {"Runtime", fn["Runtime"]},
                          {"Code", fn["Code"]},
                          {"CodeSha256", fn["CodeSha256"]}});
      fn["changed"] = false;
    }
    // This is the newest snapshot, either the one just pushed or the existing one being returned.
    const std::string version = versions.back()["Version"];
    return json{{"FunctionName", name}, {"FunctionZid", Zid("function/" + name + ":" + version)}, {"Version", version}};
  });
  Register("DeleteFunction", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("FunctionName");
    // Called only for its not-found report, so deleting an unknown name fails instead of silently
    // succeeding.
    Function(name);
    part()["functions"].erase(name);
    return json::object();
  });
  Register("ListFunctions", [this](const Args& a, const CallContext&) {
    std::vector<json> items;
    // nlohmann::json objects keep keys sorted, so functions are listed in name order before
    // paging.
    for (const auto& f : part()["functions"]) items.push_back({{"FunctionName", f["FunctionName"]}, {"FunctionZid", f["FunctionZid"]}});
    return Page(std::move(items), a, "Functions");
  });
}

json FlitService::Empty() const { return json{{"functions", json::object()}}; }

std::optional<json> FlitService::PublishedVersion(const CloudState& cloud, const std::string& zid) {
  // Only ZIDs of this region's flit functions match; any other ZID yields nullopt.
  const std::string prefix = MakeZid("flit", cloud.region, "function/");
  if (!zid.starts_with(prefix)) return std::nullopt;
  std::string rest = zid.substr(prefix.size());
  // Example: "<prefix>resize:2" gives name "resize" and version "2"; "<prefix>resize" gives an
  // empty version, meaning the newest published one.
  std::string name = rest.substr(0, rest.find(':'));
  std::string version = rest.find(':') == std::string::npos ? "" : rest.substr(rest.find(':') + 1);
  // find is used instead of operator[] because the state is const here; a part without "functions"
  // or without this name yields nullopt.
  auto functions = cloud.flit.find("functions");
  if (functions == cloud.flit.end() || !functions->contains(name)) return std::nullopt;
  const json& fn = (*functions)[name];
  // Walks from newest to oldest, so an empty version picks the last published snapshot; a function
  // never published yields nullopt.
  for (auto it = fn["versions"].rbegin(); it != fn["versions"].rend(); ++it) {
    if (version.empty() || (*it)["Version"] == version) {
      json out = *it;
      out["FunctionName"] = name;
      // The returned ZID is always qualified with the version found, even when the request named
      // the function unqualified.
      out["FunctionZid"] = prefix + name + ":" + (*it)["Version"].get<std::string>();
      return out;
    }
  }
  return std::nullopt;
}

// Returns a reference into the stored state, so callers can change the function in place.
json& FlitService::Function(const std::string& name) {
  auto it = part()["functions"].find(name);
  if (it == part()["functions"].end()) NotFound("no function " + name);
  return *it;
}

}  // namespace emulator
