/*
 * Emulates object storage in which every bucket is versioned. Each bucket holds one array of
 * entries in write order: a put appends a live version, and a delete without a version appends a
 * delete marker. Reads scan that array for the newest entry of a key, and LatestObject exposes the
 * same rule as a static helper. ResourceOf names the bucket or object ZID that policy checks use.
 */
#include "coffer_service.h"

#include "base/crypto.h"

namespace emulator {

using nlohmann::json;

namespace {
// Names must be 3 to 63 characters of lowercase letters, digits, '-' and '.'; "ab" and "My-Bucket"
// are both rejected.
void CheckBucketName(const std::string& name) {
  bool ok = name.size() >= 3 && name.size() <= 63;
  for (char c : name) ok = ok && ((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.');
  if (!ok) Invalid("invalid bucket name \"" + name + "\"");
}

std::string NewVersionId() { return base::HexEncode(base::RandomBytes(16)); }
}  // namespace

std::string CofferService::ObjectZid(const std::string& bucket, const std::string& key) {
  // An empty key yields the bucket's own ZID, used for bucket-level operations.
  return MakeZid("coffer", "", key.empty() ? bucket : bucket + "/" + key, false);
}

const json* CofferService::LatestObject(const CloudState& cloud, const std::string& bucket, const std::string& key) {
  auto buckets = cloud.coffer.find("buckets");
  if (buckets == cloud.coffer.end()) return nullptr;
  auto b = buckets->find(bucket);
  if (b == buckets->end()) return nullptr;
  const json& versions = (*b)["versions"];
  // Entries are appended in write order, so walking from the end finds the key's newest entry
  // first. If that entry is a delete marker the object counts as absent, even when older live
  // versions remain.
  for (auto it = versions.rbegin(); it != versions.rend(); ++it) {
    if ((*it)["Key"] != key) continue;
    return (*it)["DeleteMarker"].get<bool>() ? nullptr : &*it;
  }
  return nullptr;
}

CofferService::CofferService(CloudState& cloud) : JsonService(cloud, "coffer", &CloudState::coffer) {
  Register("CreateBucket", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("Bucket");
    CheckBucketName(name);
    if (part()["buckets"].contains(name)) Conflict("BucketAlreadyOwnedByYou", "bucket " + name + " exists");
    part()["buckets"][name] = {{"Name", name}, {"CreationDate", NowSeconds()}, {"versions", json::array()}};
    return json{{"Location", "/" + name}};
  });
  Register("DeleteBucket", [this](const Args& a, const CallContext&) {
    const std::string name = a.Str("Bucket");
    json& b = Bucket(name);
    // Delete markers count too: a bucket whose objects were all deleted without a version id still
    // holds their markers and cannot be removed.
    if (!b["versions"].empty()) {
      Conflict("BucketNotEmpty", "bucket " + name + " still holds " + std::to_string(b["versions"].size()) +
                                     " object version(s) or delete marker(s)");
    }
    part()["buckets"].erase(name);
    return json::object();
  });
  Register("ListBuckets", [this](const Args& a, const CallContext&) {
    std::vector<json> items;
    for (const auto& b : part()["buckets"]) items.push_back({{"Name", b["Name"]}});
    return Page(std::move(items), a, "Buckets");
  });
  Register("PutObject", [this](const Args& a, const CallContext&) {
    json& b = Bucket(a.Str("Bucket"));
    const std::string key = a.Str("Key");
    std::string body = a.Bytes("Body");
    // The ETag is the quoted MD5 hex of the body, and the body is stored Base64-encoded so the
    // saved JSON stays text.
    json version = {{"Key", key},
                    {"VersionId", NewVersionId()},
                    {"DeleteMarker", false},
                    {"ETag", "\"" + base::Md5Hex(body) + "\""},
                    {"Size", body.size()},
                    {"LastModified", NowSeconds()},
                    {"Body", base::Base64Encode(body)}};
    b["versions"].push_back(version);
    return json{{"ETag", version["ETag"]}, {"VersionId", version["VersionId"]}};
  });
  Register("GetObject", [this](const Args& a, const CallContext&) {
    const std::string bucket = a.Str("Bucket");
    json& b = Bucket(bucket);
    const std::string key = a.Str("Key");
    const json* found = nullptr;
    // An empty VersionId is treated as absent. A named version that is a delete marker is an
    // invalid request rather than not found.
    if (auto version = a.OptStr("VersionId"); version && !version->empty()) {
      for (const auto& v : b["versions"]) {
        if (v["Key"] == key && v["VersionId"] == *version) found = &v;
      }
      if (!found) NotFound("no version " + *version + " of " + key);
      if ((*found)["DeleteMarker"].get<bool>()) Invalid("version " + *version + " is a delete marker");
    } else {
      // Without a version the newest entry decides, so a key whose latest entry is a marker reads
      // as not found.
      found = LatestObject(cloud_, bucket, key);
      if (!found) NotFound("no object " + key + " in bucket " + bucket);
    }
    return json{{"Body", (*found)["Body"]}, {"VersionId", (*found)["VersionId"]}, {"ContentLength", (*found)["Size"]}};
  });
  Register("DeleteObject", [this](const Args& a, const CallContext&) {
    json& versions = Bucket(a.Str("Bucket"))["versions"];
    const std::string key = a.Str("Key");
    if (auto version = a.OptStr("VersionId"); version && !version->empty()) {
      // Removing one version (or marker) for good; an unknown one is already gone.
      for (auto it = versions.begin(); it != versions.end(); ++it) {
        if ((*it)["Key"] == key && (*it)["VersionId"] == *version) {
          // The reply tells whether the removed entry was a marker; removing the top marker makes
          // the version under it the latest again.
          bool marker = (*it)["DeleteMarker"];
          versions.erase(it);
          return json{{"DeleteMarker", marker}, {"VersionId", *version}};
        }
      }
      return json{{"DeleteMarker", false}, {"VersionId", *version}};
    }
    // A delete without a version never removes data: it appends a marker with its own new version
    // id, even for a key with no entries at all.
    json marker = {{"Key", key}, {"VersionId", NewVersionId()}, {"DeleteMarker", true}, {"LastModified", NowSeconds()}};
    versions.push_back(marker);
    return json{{"DeleteMarker", true}, {"VersionId", marker["VersionId"]}};
  });
  Register("ListObjectVersions", [this](const Args& a, const CallContext&) {
    const json& versions = Bucket(a.Str("Bucket"))["versions"];
    // Keys in order, newest first within a key; the latest entry of a key is IsLatest.
    std::map<std::string, std::vector<json>> by_key;
    // Inserting each entry at the front reverses write order within a key, and std::map orders the
    // keys. For example, a1, a2 then marker a3 of key "a" become a3, a2, a1, with only a3
    // IsLatest.
    for (const auto& v : versions) by_key[v["Key"]].insert(by_key[v["Key"]].begin(), v);
    std::vector<json> items;
    for (auto& [key, list] : by_key) {
      for (size_t i = 0; i < list.size(); ++i) {
        json item = {{"Key", key}, {"VersionId", list[i]["VersionId"]}, {"IsLatest", i == 0}};
        if (list[i]["DeleteMarker"].get<bool>()) {
          // This temporary flag survives paging and is erased below, where it picks the reply list
          // the item joins.
          item["marker"] = true;
        } else {
          item["Size"] = list[i]["Size"];
        }
        items.push_back(std::move(item));
      }
    }
    // Paging runs over the combined list, so one page may hold both versions and markers.
    // IsTruncated is true exactly when a NextToken is present.
    json page = Page(std::move(items), a, "items");
    json reply = {{"Versions", json::array()}, {"DeleteMarkers", json::array()}};
    for (auto& item : page["items"]) {
      bool marker = item.contains("marker");
      item.erase("marker");
      reply[marker ? "DeleteMarkers" : "Versions"].push_back(std::move(item));
    }
    reply["IsTruncated"] = page.contains("NextToken");
    if (page.contains("NextToken")) reply["NextToken"] = page["NextToken"];
    return reply;
  });
}

json CofferService::Empty() const { return json{{"buckets", json::object()}}; }

std::string CofferService::ResourceOf(const std::string& operation, const Args& args) const {
  // ListBuckets acts on no single bucket, so its resource is "*". Object operations name
  // bucket/key, and every other operation names the bucket alone.
  if (operation == "ListBuckets") return "*";
  std::string bucket = args.Str("Bucket");
  bool object_op = operation == "PutObject" || operation == "GetObject" || operation == "DeleteObject";
  return ObjectZid(bucket, object_op ? args.Str("Key") : "");
}

json& CofferService::Bucket(const std::string& name) {
  auto it = part()["buckets"].find(name);
  if (it == part()["buckets"].end()) NotFound("no bucket " + name);
  return *it;
}

}  // namespace emulator
