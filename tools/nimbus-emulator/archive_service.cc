/*
 * Keeps named byte blobs in memory, reached only through admin routes: store, fetch, delete and
 * list, with a download count per file. One mutex guards the map for every route and for
 * SaveState, LoadState and Reset. Saved state holds each file's bytes as Base64, so binary data
 * fits in JSON.
 */
#include "archive_service.h"

#include <nlohmann/json.hpp>

#include "base/crypto.h"

namespace emulator {

using nlohmann::json;

namespace {
EmuResponse Ok(const json& body) { return EmuResponse::Json(200, body.dump()); }
// A name must be one plain segment: not empty, no slash, and not "." or "..".
bool ValidName(std::string_view name) {
  return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}
}  // namespace

// Every operation answers 404 here; downloads come in as admin GETs instead.
EmuResponse ArchiveService::Serve(const Route& route, const EmuRequest&, const CallContext&) {
  return EmuResponse::Error(404, "UnknownOperationException", "no operation " + route.operation);
}

std::optional<EmuResponse> ArchiveService::Admin(const EmuRequest& req, std::string_view rest) {
  const std::string& m = req.method;
  std::lock_guard lock(mu_);
  if (rest.empty()) {
    if (m == "GET") {
      json list = json::array();
      for (const auto& [name, f] : files_) {
        list.push_back({{"name", name},
                        {"size", f.data.size()},
                        {"sha256", base::Sha256Hex(f.data)},
                        {"downloads", f.downloads}});
      }
      return Ok(list);
    }
    if (m == "DELETE") {
      files_.clear();
      return Ok({{"cleared", true}});
    }
    // Other methods on the whole collection return nullopt, so the admin dispatcher goes on and
    // ends in 404.
    return std::nullopt;
  }
  if (!ValidName(rest)) return EmuResponse::Error(400, "BadRequest", "invalid file name");
  const std::string name(rest);
  if (m == "PUT" || m == "POST") {
    // Storing again replaces the bytes and restarts the download count at zero.
    files_[name] = File{req.body, 0};
    return Ok({{"stored", name}, {"size", req.body.size()}, {"sha256", base::Sha256Hex(req.body)}});
  }
  if (m == "GET") {
    auto it = files_.find(name);
    if (it == files_.end()) return EmuResponse::Error(404, "NoSuchKey", "no file " + name);
    ++it->second.downloads;
    EmuResponse r;
    r.body = it->second.data;
    r.SetHeader("Content-Type", "application/octet-stream");
    return r;
  }
  if (m == "DELETE") {
    files_.erase(name);
    return Ok({{"deleted", name}});
  }
  return std::nullopt;
}

json ArchiveService::SaveState() const {
  std::lock_guard lock(mu_);
  json out = json::object();
  for (const auto& [name, f] : files_) out[name] = {{"data", base::Base64Encode(f.data)}, {"downloads", f.downloads}};
  return out;
}

// Every entry is decoded into a fresh map first, so one bad entry leaves the current files
// untouched. A missing downloads count reads as 0.
base::Status ArchiveService::LoadState(const json& state) {
  if (!state.is_object()) return base::Err("archives: the state must be an object");
  std::map<std::string, File> files;
  for (auto it = state.begin(); it != state.end(); ++it) {
    if (!it->is_object() || !it->contains("data") || !(*it)["data"].is_string())
      return base::Err("archives: entry " + it.key() + " has no data");
    auto data = base::Base64Decode((*it)["data"].get<std::string>());
    if (!data) return base::Err("archives: entry " + it.key() + ": " + data.error().message());
    files[it.key()] = File{std::move(*data), it->value("downloads", int64_t{0})};
  }
  std::lock_guard lock(mu_);
  files_ = std::move(files);
  return base::Ok();
}

void ArchiveService::Reset() {
  std::lock_guard lock(mu_);
  files_.clear();
}

}  // namespace emulator
