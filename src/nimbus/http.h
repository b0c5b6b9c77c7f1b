// HTTP requests and replies as the cloud client sees them, and the client interface that
// sends one request. The libcurl implementation lives in http_client.cc.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace nimbus {

// Header list that keeps order and spelling; look-ups ignore case.
class Headers {
 public:
  using Entry = std::pair<std::string, std::string>;

  // Replaces every header of that name with one entry.
  void Set(std::string_view name, std::string_view value);
  void Add(std::string_view name, std::string_view value);
  void Remove(std::string_view name);
  // First value of the header, if any.
  std::optional<std::string> Get(std::string_view name) const;
  // Empty text when absent.
  std::string Value(std::string_view name) const { return Get(name).value_or(""); }
  bool Has(std::string_view name) const { return Get(name).has_value(); }

  const std::vector<Entry>& entries() const { return entries_; }
  bool empty() const { return entries_.empty(); }

 private:
  std::vector<Entry> entries_;
};

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  int status = 0;
  // "500 Internal Server Error": the code and its reason phrase.
  std::string status_text;
  Headers headers;
  std::string body;
};

// Standard reason phrase of a status code ("Not Found"), empty for unknown codes.
std::string StatusReason(int status);

class HttpClient {
 public:
  virtual ~HttpClient() = default;
  // Sends one request and reads the whole reply. An error means no reply was received
  // (transport failure, time-out, refused address); any HTTP status is a Response.
  // A set `cancel` flag aborts the transfer.
  virtual base::Result<Response> Do(const Request& request, const std::atomic<bool>* cancel = nullptr) = 0;
};

// Every request gets a time-out; this one when the caller names none.
inline constexpr std::chrono::seconds kDefaultHttpTimeout{60};

// The libcurl client: TLS peer and host verification always on, no redirects followed,
// plain http only towards a loopback host, `timeout` for the whole exchange.
std::shared_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds timeout = kDefaultHttpTimeout);

}  // namespace nimbus
