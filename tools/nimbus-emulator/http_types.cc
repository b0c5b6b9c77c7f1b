/*
 * Implements header lookup and reply helpers for EmuRequest and EmuResponse, comparing header
 * names without case through Lower, and splits a raw request target at its first '?'.
 */
#include "http_types.h"

#include <nlohmann/json.hpp>

#include "wire.h"

namespace emulator {

namespace {
bool SameName(std::string_view a, std::string_view b) { return Lower(a) == Lower(b); }
}  // namespace

std::string EmuRequest::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return "";
}

bool EmuRequest::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return true;
  }
  return false;
}

void EmuResponse::SetHeader(std::string_view name, std::string_view value) {
  // Every earlier entry under any spelling of the name is removed first, so at most one entry per
  // name remains, with the caller's spelling.
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(name, value);
}

bool EmuResponse::HasHeader(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return true;
  }
  return false;
}

EmuResponse EmuResponse::Json(int status, std::string body) {
  EmuResponse r;
  r.status = status;
  r.body = std::move(body);
  r.SetHeader("Content-Type", "application/json");
  return r;
}

EmuResponse EmuResponse::Error(int status, std::string code, std::string message) {
  // An ordered JSON object keeps Code before Message in the body.
  nlohmann::ordered_json j = {{"Code", code}, {"Message", message}};
  // The replace handler substitutes invalid UTF-8 in the message instead of letting dump throw.
  EmuResponse r = Json(status, j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace));
  r.error_code = std::move(code);
  return r;
}

void SplitTarget(std::string_view target, std::string& path, std::string& query) {
  // Only the first '?' splits: "/a?b?c" gives path "/a" and query "b?c"; with no '?' the whole
  // target is the path and the query is empty.
  size_t q = target.find('?');
  path = std::string(target.substr(0, q));
  query = q == std::string_view::npos ? "" : std::string(target.substr(q + 1));
}

}  // namespace emulator
