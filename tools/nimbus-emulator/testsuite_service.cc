/*
 * Emulates the test-suite service's four GET operations from a table of canned replies. Match maps
 * a /prod/ or /beta/ path to an operation and a signing name. Serve answers from the newest
 * matching entry in replies_, or falls back to DefaultReply when none matches. The
 * /_emu/testsuite/replies admin path lists, adds or clears entries, and SaveState and LoadState
 * save and restore the same table. AddReply validates every entry before storing it, whether it
 * comes by POST or through LoadState, so Serve can read fields without rechecking their types; mu_
 * guards replies_ throughout.
 */
#include "testsuite_service.h"

#include "wire.h"

namespace emulator {

using nlohmann::json;

namespace {
// The same four names gate routing in Match and stored entries in AddReply.
bool IsOperation(std::string_view op) {
  return op == "checkversion" || op == "latestvetra" || op == "supportedversion" || op == "testsuite";
}
EmuResponse Ok(const json& body) { return EmuResponse::Json(200, body.dump()); }
}  // namespace

std::optional<Route> TestSuiteService::Match(const EmuRequest& req) const {
  for (const char* stage : {"/prod/", "/beta/"}) {
    std::string_view p = req.path;
    if (!p.starts_with(stage)) continue;
    // Both stage prefixes are six characters long, so substr(6) takes what follows:
    // "/beta/testsuite" gives op "testsuite". A known stage with an unknown operation returns
    // nullopt at once, and no other stage is tried.
    std::string_view op = p.substr(6);
    if (!IsOperation(op)) return std::nullopt;
    // Calls under /prod/ get the name "vetra" and calls under /beta/ get gateway_service_.
    return Route{Name(), std::string(op), std::string_view(stage) == "/prod/" ? "vetra" : gateway_service_};
  }
  return std::nullopt;
}

EmuResponse TestSuiteService::Serve(const Route& route, const EmuRequest& req, const CallContext&) {
  if (req.method != "GET") return EmuResponse::Error(405, "MethodNotAllowed", route.operation + " takes GET");
  std::map<std::string, std::string> query;
  // A query that fails to decode leaves `query` empty, so only entries without a "query" object
  // can match the call. For a repeated key, the last value wins.
  if (auto pairs = DecodeQuery(req.query)) {
    for (const auto& [k, v] : *pairs) query[k] = v;
  }
  std::lock_guard lock(mu_);
  // Walking backwards makes the most recently added matching entry win. A later POST therefore
  // overrides an earlier one for the same operation and query.
  for (auto it = replies_.rbegin(); it != replies_.rend(); ++it) {
    const json& e = *it;
    if (e.value("operation", "") != route.operation) continue;
    bool match = true;
    if (auto q = e.find("query"); q != e.end()) {
      // Every key in the entry's query must be in the request with the same text, and extra
      // request parameters are ignored. For example, {"TgVersion":"2"} matches "?TgVersion=2&x=1"
      // but not "?TgVersion=3".
      for (auto kv = q->begin(); kv != q->end() && match; ++kv) {
        auto got = query.find(kv.key());
        match = got != query.end() && kv->is_string() && got->second == kv->get<std::string>();
      }
    }
    if (!match) continue;
    int status = e.value("status", 200);
    EmuResponse r;
    // "bodyText" is sent as is and takes precedence over "body". Otherwise "body" is serialised as
    // JSON, or "{}" is sent when it is absent.
    if (e.contains("bodyText")) {
      r.status = status;
      r.body = e.value("bodyText", "");
    } else {
      r = EmuResponse::Json(status, e.contains("body") ? e["body"].dump() : "{}");
    }
    if (auto h = e.find("headers"); h != e.end()) {
      // AddReply has already checked that every header value is a string, so get<std::string>
      // reads them directly.
      for (auto kv = h->begin(); kv != h->end(); ++kv) r.SetHeader(kv.key(), kv->get<std::string>());
    }
    // For statuses of 400 and above, the body object's "Code" member becomes the response's error
    // code. A body without "Code" gives an empty code.
    if (status >= 400 && e.contains("body") && e["body"].is_object()) r.error_code = e["body"].value("Code", "");
    return r;
  }
  return DefaultReply(route.operation, query);
}

// What a freshly started emulator answers: the suite and runner that ask are the latest and
// supported, so a run against it goes ahead without any set-up. Only the product table has
// nothing to list.
EmuResponse TestSuiteService::DefaultReply(const std::string& operation,
                                           const std::map<std::string, std::string>& query) const {
  auto q = [&](const char* key) {
    auto it = query.find(key);
    return it == query.end() ? std::string() : it->second;
  };
  // A single empty object is shared by both ConfigFiles members of the testsuite reply.
  const json noFiles = json::object();
  // Echoes the caller's TgVersion and TestSuiteVersion back as the latest, so whatever the caller
  // runs counts as current. Missing parameters echo back as empty text.
  if (operation == "checkversion") {
    return Ok({{"Success", true},
               {"Message", ""},
               {"LatestTg", {{"Version", q("TgVersion")}, {"TestSuiteVersion", q("TestSuiteVersion")}}}});
  }
  if (operation == "latestvetra") {
    return Ok({{"Success", true}, {"Message", ""}, {"LatestTg", {{"Version", vetra_version_}, {"TestSuiteVersion", ""}}}});
  }
  if (operation == "testsuite") {
    const std::string suite = q("TestSuiteVersion");
    return Ok({{"Success", true},
               {"Message", ""},
               {"LatestTestSuite", {{"Version", suite}, {"DownloadUri", ""}, {"ConfigFiles", noFiles}}},
               {"LatestTg", {{"Version", q("TgVersion")}, {"TestSuiteVersion", suite}}},
               {"CurrentTestSuite",
                {{"Version", suite}, {"Supported", true}, {"HasCriticalIssue", false}, {"ConfigFiles", noFiles}}}});
  }
  // Reached for "supportedversion", the one operation with no default table.
  return Ok({{"Success", false},
             {"Message", "the emulator has no supported-products table; add one through /_emu/testsuite/replies"}});
}

base::Status TestSuiteService::AddReply(const json& e) {
  if (!e.is_object()) return base::Err("a reply must be a JSON object");
  if (!e.contains("operation") || !e["operation"].is_string() || !IsOperation(e["operation"].get<std::string>())) {
    return base::Err("\"operation\" must be one of checkversion, latestvetra, supportedversion, testsuite");
  }
  // An integer from 100 to 599 is accepted; a float such as 200.0 fails is_number_integer and is
  // rejected.
  if (e.contains("status") && (!e["status"].is_number_integer() || e["status"] < 100 || e["status"] > 599)) {
    return base::Err("\"status\" must be an HTTP status code");
  }
  // Both "query" and "headers" must be objects whose values are all strings. An empty object
  // passes.
  for (const char* key : {"query", "headers"}) {
    if (!e.contains(key)) continue;
    if (!e[key].is_object()) return base::Err(std::string("\"") + key + "\" must be an object of texts");
    for (const auto& v : e[key]) {
      if (!v.is_string()) return base::Err(std::string("\"") + key + "\" must be an object of texts");
    }
  }
  if (e.contains("bodyText") && !e["bodyText"].is_string()) return base::Err("\"bodyText\" must be a text");
  // Only an entry that passed every check is appended, and it is appended under the lock.
  std::lock_guard lock(mu_);
  replies_.push_back(e);
  return base::Ok();
}

std::optional<EmuResponse> TestSuiteService::Admin(const EmuRequest& req, std::string_view rest) {
  // Only the "replies" sub-path is handled. Other paths, and methods other than GET, DELETE and
  // POST, give nullopt.
  if (rest != "replies") return std::nullopt;
  if (req.method == "GET") {
    std::lock_guard lock(mu_);
    return Ok(json(replies_));
  }
  if (req.method == "DELETE") {
    // Reset takes mu_ itself, so it is called here without holding the lock.
    Reset();
    return Ok({{"cleared", true}});
  }
  if (req.method == "POST") {
    // Parsing without exceptions turns invalid JSON into a discarded value instead of throwing.
    json body = json::parse(req.body, nullptr, false);
    if (body.is_discarded()) return EmuResponse::Error(400, "BadRequest", "the body is not valid JSON");
    // A single object is wrapped into an array, so both forms go through one loop.
    json entries = body.is_array() ? body : json::array({body});
    for (const auto& e : entries) {
      // Entries are added one at a time. On a 400, the entries before the failing one stay in the
      // table.
      if (auto s = AddReply(e); !s) return EmuResponse::Error(400, "BadRequest", s.error().message());
    }
    return Ok({{"added", entries.size()}});
  }
  return std::nullopt;
}

json TestSuiteService::SaveState() const {
  std::lock_guard lock(mu_);
  return {{"replies", replies_}};
}

base::Status TestSuiteService::LoadState(const json& state) {
  // Clearing first makes the loaded state replace the table rather than extend it. A missing or
  // non-array "replies" loads nothing. A bad entry stops loading and leaves the entries before it
  // in place.
  Reset();
  if (!state.is_object()) return base::Err("the state must be an object");
  if (auto it = state.find("replies"); it != state.end() && it->is_array()) {
    for (const auto& e : *it) {
      if (auto s = AddReply(e); !s) return s;
    }
  }
  return base::Ok();
}

void TestSuiteService::Reset() {
  std::lock_guard lock(mu_);
  replies_.clear();
}

}  // namespace emulator
