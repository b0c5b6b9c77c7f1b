/*
 * Rebuilds a user's JSON configuration in the shape of a newer template in two passes. Migrate
 * walks the user's data and the new template together, writing the user's scalar values and whole
 * `auth` members into matching places and leaving template-only settings at their defaults.
 * RemoveOptional then walks the old template beside the user's data and erases from the new
 * template every member the old template had but the user's file lacks. The second pass must run
 * after the first, since it sorts id-keyed arrays and expects their sizes to already agree.
 */
#include "vetra/updater/config_merge.h"

#include <algorithm>
#include <exception>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/json.h"

namespace updater {

namespace {

using base::json::Json;

constexpr const char* kMergeFailed = "merging old config with new template failed";
constexpr const char* kInconsistent = "document structure is not consistent";

// Values are named by their JSON type only: a user's file may hold passwords, and these
// errors end up in logs.
std::string Text(const Json& j) { return base::json::TypeName(j); }

// An array whose template elements all pass this test is matched by name instead of by position.
bool IsNameValue(const Json& j) { return j.is_object() && j.contains("name") && j.contains("value"); }
bool HasId(const Json& j) { return j.is_object() && j.contains("id"); }

template <typename Pred>
bool All(const Json& arr, Pred pred) {
  return std::all_of(arr.begin(), arr.end(), pred);
}

base::Status Migrate(const Json& data, Json& tmpl);

base::Status MigrateArray(const Json& data, Json& tmpl) {
  if (!data.is_array()) return base::Err(base::Sprintf("failed to migrate data from %v", Text(data)));
  if (!tmpl.is_array()) return base::Err(base::Sprintf("failed to migrate data to %v", Text(tmpl)));
  // An empty template array gives no element to shape the data by, so the user's elements are
  // dropped and the list stays empty.
  if (tmpl.empty()) return base::Ok();

  if (All(tmpl, IsNameValue)) {
    // Entries are matched by name. The template is not padded with copies here: an unused
    // copy would repeat its first entry in the user's file.
    std::vector<bool> used(tmpl.size(), false);
    // A data entry without a name, or whose name matches no unused template entry, is left out;
    // with repeated names, the n-th data entry of a name takes the n-th template entry of that
    // name.
    for (const Json& d : data) {
      if (!d.is_object()) return base::Err(base::Sprintf(" Document structure has changed. %s", kMergeFailed));
      const Json* name = base::json::FindMember(d, "name");
      for (size_t i = 0; name && i < tmpl.size(); ++i) {
        if (used[i] || tmpl[i]["name"] != *name) continue;
        used[i] = true;
        if (auto s = Migrate(d, tmpl[i]); !s) return s;
        break;
      }
    }
    return base::Ok();
  }

  // Positional: one template element per data element, extra ones copied from the first.
  const Json first = tmpl[0];
  while (tmpl.size() < data.size()) tmpl.push_back(first);
  // Template elements past the data's length keep their defaults; data [80, 443, 8443] against
  // template [1] pads to three copies of 1, each then overwritten.
  for (size_t i = 0; i < data.size(); ++i) {
    if (auto s = Migrate(data[i], tmpl[i]); !s) return s;
  }
  return base::Ok();
}

base::Status Migrate(const Json& data, Json& tmpl) {
  // Checked before the object case, so an object meeting a template array reports "failed to
  // migrate data from object" through MigrateArray.
  if (data.is_array() || tmpl.is_array()) return MigrateArray(data, tmpl);
  if (data.is_object()) {
    if (!tmpl.is_object()) return base::Err(base::Sprintf("failed to migrate data to %v", Text(tmpl)));
    for (auto it = data.begin(); it != data.end(); ++it) {
      auto t = tmpl.find(it.key());
      if (t == tmpl.end()) continue;  // the newer suite no longer has this setting
      if (it.key() == "auth") {
        *t = it.value();  // the user's choice of method decides the whole shape
        continue;
      }
      if (auto s = Migrate(it.value(), *t); !s) return s;
    }
    return base::Ok();
  }
  // A scalar replaces the template value whatever type the template held there; null falls through
  // to the error below.
  if (data.is_string() || data.is_number() || data.is_boolean()) {
    tmpl = data;
    return base::Ok();
  }
  return base::Err("unexpected data type from JSON unmarshalled data");
}

base::Status RemoveOptional(Json& data, Json& tmpl, const Json& old);

Json IdKey(const Json& j) { return j.at("id"); }

base::Status RemoveOptionalArray(Json& data, Json& tmpl, const Json& old) {
  // An empty old array guides nothing, even when the data and template sizes differ.
  if (old.empty()) return base::Ok();
  if (!data.is_array() || !tmpl.is_array()) return base::Err(kInconsistent);

  // An old name missing from the user's entries removes every template entry with that name; names
  // found only in the new template are kept.
  if (All(old, IsNameValue)) {
    if (!All(data, IsNameValue) || !All(tmpl, IsNameValue)) return base::Err(kInconsistent);
    for (const Json& o : old) {
      const Json& name = o["name"];
      bool kept = std::any_of(data.begin(), data.end(), [&](const Json& d) { return d["name"] == name; });
      if (kept) continue;
      Json pruned = Json::array();
      for (const Json& t : tmpl)
        if (t["name"] != name) pruned.push_back(t);
      tmpl = std::move(pruned);
    }
    return base::Ok();
  }

  if (All(old, HasId)) {
    if (!All(data, HasId) || !All(tmpl, HasId)) return base::Err(kInconsistent);
    auto byId = [](const Json& a, const Json& b) { return IdKey(a) < IdKey(b); };
    // Sorting both arrays by id lines up their pairs: data [d2, d1] migrated positionally leaves
    // the template as [d2, d1], and both become [d1, d2], which also reorders the result.
    std::stable_sort(data.begin(), data.end(), byId);
    std::stable_sort(tmpl.begin(), tmpl.end(), byId);
    // Migrate pads the template up to the data's length, so a mismatch here means the template had
    // more elements than the user's file.
    if (data.size() != tmpl.size()) return base::Err(kInconsistent);
    for (size_t i = 0; i < data.size(); ++i) {
      // Every pair is pruned against the old template's first element.
      if (auto s = RemoveOptional(data[i], tmpl[i], old[0]); !s) return s;
    }
    return base::Ok();
  }

  if (data.size() != tmpl.size()) return base::Err(kInconsistent);
  for (size_t i = 0; i < data.size(); ++i) {
    // The old index is clamped to its last element; old is non-empty here, so size() - 1 cannot
    // wrap, and with one old element i = 2 uses old[0].
    if (auto s = RemoveOptional(data[i], tmpl[i], old[std::min(i, old.size() - 1)]); !s) return s;
  }
  return base::Ok();
}

// Guided by the template the user's file was made from: a setting that template had and the
// user removed is removed from the new template too.
base::Status RemoveOptional(Json& data, Json& tmpl, const Json& old) {
  if (old.is_array()) return RemoveOptionalArray(data, tmpl, old);
  if (!old.is_object()) return base::Ok();
  if (!data.is_object() || !tmpl.is_object()) return base::Err("failed to cast data type");
  for (auto it = old.begin(); it != old.end(); ++it) {
    auto d = data.find(it.key());
    // A key the old template had and the user's file lacks counts as removed by the user; erasing
    // a key the new template lacks does nothing.
    if (d == data.end()) {
      tmpl.erase(it.key());
      continue;
    }
    auto t = tmpl.find(it.key());
    // Scalars need no further pruning, and containers are descended only while the new template
    // still has the key.
    if ((d->is_object() || d->is_array()) && t != tmpl.end()) {
      if (auto s = RemoveOptional(*d, *t, it.value()); !s) return s;
    }
  }
  return base::Ok();
}

}  // namespace

base::Result<std::string> MergeConfigText(const std::string& dataText, const std::string& newTemplate,
                                          const std::string& oldTemplate) {
  // Returns before any parsing, so even unparsable templates give an empty result.
  if (dataText.empty()) return std::string();
  try {
    auto data = base::json::Parse(dataText);
    if (!data) return base::Err(base::Sprintf("%s: %s", kMergeFailed, data.error()));
    auto fresh = base::json::Parse(newTemplate);
    if (!fresh) return base::Err(base::Sprintf("%s: %s", kMergeFailed, fresh.error()));
    auto old = base::json::Parse(oldTemplate);
    if (!old) return base::Err(base::Sprintf("%s: %s", kMergeFailed, old.error()));
    // Migration reads the data unchanged; pruning afterwards sorts id-keyed arrays in both the
    // data and the result.
    if (auto s = Migrate(*data, *fresh); !s) return base::Err(s.error());
    if (auto s = RemoveOptional(*data, *fresh, *old); !s) return base::Err(s.error());
    return base::json::Dump(*fresh, 2) + "\n";
  } catch (const std::exception&) {
    // Any exception from parsing, access or dumping becomes the bare failure text, carrying
    // nothing from the user's file.
    return base::Err(kMergeFailed);
  }
}

base::Result<std::string> MergeConfigData(const std::string& oldConfigFile, const std::string& newTemplate,
                                          const std::string& oldTemplate) {
  auto data = base::file::ReadFile(oldConfigFile);
  if (!data) return base::Err(data.error());
  return MergeConfigText(*data, newTemplate, oldTemplate);
}

}  // namespace updater
