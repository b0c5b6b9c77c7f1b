/*
 * Holds scripted replies that override served calls. AddJson checks one JSON entry and turns it
 * into a ScriptedReply. Take hands out the first entry that matches a service and operation and
 * counts it down, while ToJson and LoadJson save and restore the list. entries_ and sources_ stay
 * index-aligned under mu_, so an entry's stored JSON is returned or erased together with its
 * parsed form.
 */
#include "fault_script.h"

#include <nlohmann/json.hpp>

namespace emulator {

using nlohmann::json;

namespace {
// Returns fallback both when the key is missing and when its value is not a string.
std::string Text(const json& j, const char* key, const std::string& fallback = "") {
  auto it = j.find(key);
  return it != j.end() && it->is_string() ? it->get<std::string>() : fallback;
}
}  // namespace

base::Status FaultScript::AddJson(const json& entry) {
  if (!entry.is_object()) return base::Err("a scripted reply must be a JSON object");
  ScriptedReply r;
  r.service = Text(entry, "service");
  r.operation = Text(entry, "operation", "*");
  if (r.service.empty()) return base::Err("a scripted reply needs \"service\"");
  int status = 500;
  if (auto it = entry.find("status"); it != entry.end()) {
    if (!it->is_number_integer() || *it < 100 || *it > 599) return base::Err("\"status\" must be an HTTP status code");
    status = it->get<int>();
  }
  if (auto it = entry.find("count"); it != entry.end()) {
    // 0 and anything below -1 are rejected. -1 keeps the entry for every later call, and without
    // the member the entry answers once.
    if (!it->is_number_integer() || *it == 0 || *it < -1) {
      return base::Err("\"count\" must be a positive number or -1");
    }
    r.remaining = it->get<int>();
  }
  for (const char* key : {"service", "operation", "code", "message", "bodyText"}) {
    if (entry.contains(key) && !entry[key].is_string()) return base::Err(std::string("\"") + key + "\" must be a text");
  }
  // bodyText is sent as it is and body is serialized again as JSON. With neither, the reply is an
  // error body built from code and message.
  if (entry.contains("bodyText")) {
    r.response.status = status;
    r.response.body = Text(entry, "bodyText");
  } else if (entry.contains("body")) {
    r.response = EmuResponse::Json(status, entry["body"].dump());
  } else {
    r.response = EmuResponse::Error(status, Text(entry, "code", "InternalFailure"),
                                    Text(entry, "message", "scripted failure"));
  }
  // An error status whose response has no error code yet takes the code member, or stays empty
  // without one.
  if (status >= 400 && r.response.error_code.empty()) r.response.error_code = Text(entry, "code");
  if (auto h = entry.find("headers"); h != entry.end()) {
    if (!h->is_object()) return base::Err("\"headers\" must be an object of texts");
    for (auto it = h->begin(); it != h->end(); ++it) {
      if (!it->is_string()) return base::Err("\"headers\" must be an object of texts");
      r.response.SetHeader(it.key(), it->get<std::string>());
    }
  }
  std::lock_guard lock(mu_);
  entries_.push_back(std::move(r));
  sources_.push_back(entry);
  return base::Ok();
}

std::optional<EmuResponse> FaultScript::Take(const std::string& service, const std::string& operation) {
  std::lock_guard lock(mu_);
  for (size_t i = 0; i < entries_.size(); ++i) {
    ScriptedReply& r = entries_[i];
    // Entries are scanned in insertion order, so the earliest match wins; "*" matches any
    // operation of the service.
    if (r.service != service || (r.operation != "*" && r.operation != operation)) continue;
    EmuResponse out = r.response;
    // Example: count 2 answers, drops to 1 and rewrites the saved count to 1; the next match drops
    // it to 0 and erases it from both vectors. -1 is never changed, so it never runs out.
    if (r.remaining > 0 && --r.remaining == 0) {
      entries_.erase(entries_.begin() + static_cast<long>(i));
      sources_.erase(sources_.begin() + static_cast<long>(i));
    } else if (r.remaining > 0) {
      sources_[i]["count"] = r.remaining;
    }
    return out;
  }
  return std::nullopt;
}

json FaultScript::ToJson() const {
  std::lock_guard lock(mu_);
  return json(sources_);
}

base::Status FaultScript::LoadJson(const json& entries) {
  Clear();
  // Clear runs first, so null leaves an empty script, and a bad entry stops loading with only the
  // entries before it kept.
  if (entries.is_null()) return base::Ok();
  if (!entries.is_array()) return base::Err("scripted replies must be an array");
  for (const auto& e : entries) {
    if (auto s = AddJson(e); !s) return s;
  }
  return base::Ok();
}

void FaultScript::Clear() {
  std::lock_guard lock(mu_);
  entries_.clear();
  sources_.clear();
}

}  // namespace emulator
