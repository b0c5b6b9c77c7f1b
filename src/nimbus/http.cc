/*
 * Implements the header list and the reason-phrase table. Headers keep insertion order and the
 * caller's spelling, while every look-up and removal compares names without regard to case.
 */
#include "nimbus/http.h"

#include "base/strings.h"

namespace nimbus {

void Headers::Set(std::string_view name, std::string_view value) {
  // Remove then Add moves the header to the end: with [Accept, host, Date], Set("Host", v) gives
  // [Accept, Date, Host: v], spelled as passed to Set.
  Remove(name);
  Add(name, value);
}

void Headers::Add(std::string_view name, std::string_view value) { entries_.emplace_back(name, value); }

void Headers::Remove(std::string_view name) {
  // Erases every entry of that name, whatever its case; an absent name leaves the list unchanged.
  std::erase_if(entries_, [&](const Entry& e) { return base::EqualFold(e.first, name); });
}

std::optional<std::string> Headers::Get(std::string_view name) const {
  // A linear scan that returns the first match, so after two Adds of one name the older value
  // wins.
  for (const auto& [k, v] : entries_) {
    if (base::EqualFold(k, name)) return v;
  }
  return std::nullopt;
}

std::string StatusReason(int status) {
  switch (status) {
    case 100: return "Continue";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 415: return "Unsupported Media Type";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    // Codes not listed, including valid ones such as 206, give empty text.
    default: return "";
  }
}

}  // namespace nimbus
