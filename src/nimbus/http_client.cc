// libcurl behind the HttpClient interface. One easy handle per request: the cloud traffic of
// a run is a handful of requests, and a fresh handle keeps threads fully independent.
#include <curl/curl.h>

#include <mutex>

#include "base/format.h"
#include "base/strings.h"
#include "nimbus/http.h"
#include "nimbus/url.h"

namespace nimbus {

namespace {

// curl_global_init must not run at the same time as other libcurl calls, so std::call_once runs it
// exactly once per process, even when several threads send their first request together.
void GlobalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// State shared by the three callbacks through their user pointer. It lives on the stack of one Do
// call and is touched only during curl_easy_perform.
struct Transfer {
  Response response;
  const std::atomic<bool>* cancel = nullptr;
};

// Appends each body chunk. Returning the full size tells libcurl every byte was taken; any other
// count would abort the transfer with an error.
size_t OnBody(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  t->response.body.append(data, size * n);
  return size * n;
}

size_t OnHeader(char* data, size_t size, size_t n, void* user) {
  auto* t = static_cast<Transfer*>(user);
  std::string line(data, size * n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (base::HasPrefix(line, "HTTP/")) {
    // A new status line (after 100 Continue, for instance) starts a new header set.
    t->response.headers = Headers();
    t->response.status_text.clear();
    // Example: "HTTP/1.1 200 OK" leaves rest "200 OK", which has a space and becomes status_text.
    // "HTTP/2 200" leaves "200" with no reason, so status_text stays empty and Do fills it in
    // later.
    auto parts = base::SplitN2(line, " ");
    if (parts.size() == 2) {
      std::string rest = base::TrimSpace(parts[1]);
      size_t sp = rest.find(' ');
      if (sp != std::string::npos) t->response.status_text = rest;
    }
    return size * n;
  }
  // Lines without a colon, such as the blank line that ends the header block, are skipped. Only
  // the first colon splits, so "X: a:b" keeps the value "a:b".
  size_t colon = line.find(':');
  if (colon != std::string::npos) {
    t->response.headers.Add(base::TrimSpace(line.substr(0, colon)), base::TrimSpace(line.substr(colon + 1)));
  }
  return size * n;
}

// Polled by libcurl while the transfer runs. A nonzero return aborts the transfer with
// CURLE_ABORTED_BY_CALLBACK, which Do reports as "request canceled". A null cancel pointer means
// the request cannot be canceled.
int OnProgress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* t = static_cast<Transfer*>(user);
  return (t->cancel != nullptr && t->cancel->load()) ? 1 : 0;
}

class CurlClient : public HttpClient {
 public:
  explicit CurlClient(std::chrono::milliseconds timeout) : timeout_(timeout) {}

  base::Result<Response> Do(const Request& request, const std::atomic<bool>* cancel) override {
    auto url = ParseUrl(request.url);
    if (!url) return base::Err(url.error());
    // Both checks run before libcurl is touched, so a malformed or refused URL never creates a
    // handle.
    if (auto s = CheckTransportSecurity(*url); !s) return base::Err(s.error());

    // libcurl is set up by the first request, not by every client made: a runner that sends
    // nothing never loads it (the vetra binary loads it on first use).
    GlobalInit();
    CURL* curl = curl_easy_init();
    if (curl == nullptr) return base::Err("unable to create an HTTP handle");
    curl_slist* headers = nullptr;
    Transfer transfer;
    transfer.cancel = cancel;
    char errbuf[CURL_ERROR_SIZE] = {0};

    for (const auto& [name, value] : request.headers.entries()) {
      // libcurl sends "Name;" as a header with an empty value, whereas "Name:" would remove that
      // header, so empty values need the semicolon form.
      std::string line = value.empty() ? name + ";" : name + ": " + value;
      headers = curl_slist_append(headers, line.c_str());
    }
    // curl would otherwise add headers of its own choosing that nobody signed.
    if (!request.headers.Has("Content-Type")) headers = curl_slist_append(headers, "Content-Type:");
    // Stops libcurl from adding Expect: 100-continue to bodies, so the body goes out at once
    // instead of after waiting for the server's go-ahead.
    headers = curl_slist_append(headers, "Expect:");

    curl_easy_setopt(curl, CURLOPT_URL, request.url.c_str());
    curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
    // Redirects are not followed: a 3xx reply reaches the caller with its status as it is.
    curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
    // Keeps libcurl from using signals for timeouts, which matters when several threads run
    // requests at once.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(timeout_.count()));
    curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, OnBody);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, OnHeader);
    curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer);
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, OnProgress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &transfer);
    // Progress callbacks are off by default. Without this line OnProgress never runs and the
    // cancel flag is never checked.
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);

    // A GET that has a body falls through to the last branch and is sent as a custom GET carrying
    // the body. A DELETE with no body gets CUSTOMREQUEST only.
    if (request.method == "GET" && request.body.empty()) {
      curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
      curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
    } else {
      if (request.method != "POST") curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, request.method.c_str());
      // POST and PUT always set a body, so an empty one is sent with length zero. The explicit
      // size keeps libcurl from measuring the body with strlen, so binary bodies with zero bytes
      // pass whole.
      if (!request.body.empty() || request.method == "POST" || request.method == "PUT") {
        curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
        curl_easy_setopt(curl, CURLOPT_POSTFIELDS, request.body.data());
      }
    }

    // The status is read and the handle is freed before rc is checked, so no path below leaks
    // libcurl resources. The header list is freed only now because libcurl uses it until perform
    // returns.
    CURLcode rc = curl_easy_perform(curl);
    long status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);

    std::string target = url->scheme + "://" + url->authority + url->path;
    if (rc != CURLE_OK) {
      // errbuf holds libcurl's more specific message when it wrote one; otherwise the generic text
      // for the code is used. A cancel overrides both.
      std::string detail = errbuf[0] != '\0' ? errbuf : curl_easy_strerror(rc);
      if (rc == CURLE_ABORTED_BY_CALLBACK) detail = "request canceled";
      return base::Err(base::Sprintf("%s %q: %s", request.method, target, detail));
    }
    Response r = std::move(transfer.response);
    // Any HTTP status, 404 and 500 included, is returned as success here; callers must read
    // r.status.
    r.status = static_cast<int>(status);
    // Example: a 404 with no reason text becomes "404 " plus StatusReason(404). Trimming leaves
    // just "404" if StatusReason has nothing for that code.
    if (r.status_text.empty()) r.status_text = base::TrimSpace(std::to_string(r.status) + " " + StatusReason(r.status));
    return r;
  }

 private:
  std::chrono::milliseconds timeout_;
};

}  // namespace

std::shared_ptr<HttpClient> NewHttpClient(std::chrono::milliseconds timeout) {
  // A zero or negative timeout means kDefaultHttpTimeout rather than no limit.
  if (timeout.count() <= 0) timeout = kDefaultHttpTimeout;
  return std::make_shared<CurlClient>(timeout);
}

}  // namespace nimbus
