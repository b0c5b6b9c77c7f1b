// Test seam for code above the HTTP client: replies from a script, and every request sent.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "nimbus/http.h"

namespace nimbus {

class ScriptedHttp : public HttpClient {
 public:
  // An exhausted script answers 500, so a test that sends too much fails visibly.
  base::Result<Response> Do(const Request& request, const std::atomic<bool>*) override {
    std::lock_guard lock(mu_);
    sent.push_back(request);
    if (replies.empty()) return Reply(500, R"({"Code":"ScriptExhausted","Message":"no reply scripted"})");
    auto r = replies.front();
    replies.pop_front();
    return r;
  }

  static Response Reply(int status, std::string body, std::string request_id = "req-1") {
    Response r;
    r.status = status;
    r.status_text = std::to_string(status) + " " + StatusReason(status);
    r.body = std::move(body);
    r.headers.Set("X-Nimbus-Request-Id", request_id);
    return r;
  }

  std::deque<base::Result<Response>> replies;
  std::vector<Request> sent;

 private:
  std::mutex mu_;
};

}  // namespace nimbus
