// The admin interface under /_emu/: state, operation log, scripted replies, reset, and each
// service's own admin routes. Unsigned: the emulator listens on the loopback interface only.
#include <nlohmann/json.hpp>

#include "emulator.h"

namespace emulator {

using nlohmann::json;

namespace {
// Dumping with the replace handler turns invalid UTF-8 in stored or logged text into replacement
// characters instead of throwing.
EmuResponse Ok(const json& body) { return EmuResponse::Json(200, body.dump(-1, ' ', false, json::error_handler_t::replace)); }
EmuResponse BadRequest(const std::string& message) { return EmuResponse::Error(400, "BadRequest", message); }
}  // namespace

EmuResponse Emulator::HandleAdmin(const EmuRequest& req) {
  // Trailing slashes are trimmed, so "/_emu/state/" routes like "/_emu/state".
  std::string rest = req.path.size() > 6 ? req.path.substr(6) : "";  // after "/_emu/"
  while (!rest.empty() && rest.back() == '/') rest.pop_back();
  const std::string& m = req.method;

  if (rest == "health" && m == "GET") return Ok({{"ok", true}, {"port", port_}});
  if (rest == "state" && m == "GET") return Ok(StateJson(true));
  // Save runs after ResetAll, so the stored copy matches the emptied state.
  if (rest == "reset" && m == "POST") {
    ResetAll();
    Save();
    return Ok({{"reset", true}});
  }
  if (rest == "log") {
    if (m == "GET") {
      std::lock_guard lock(log_mu_);
      return Ok(json(log_));
    }
    if (m == "DELETE") {
      {
        std::lock_guard lock(log_mu_);
        log_.clear();
      }
      Save();
      return Ok({{"cleared", true}});
    }
  }
  if (rest == "faults") {
    if (m == "GET") return Ok(faults_.ToJson());
    if (m == "DELETE") {
      faults_.Clear();
      Save();
      return Ok({{"cleared", true}});
    }
    if (m == "POST") {
      json body = json::parse(req.body, nullptr, false);
      if (body.is_discarded()) return BadRequest("the body is not valid JSON");
      // A single object counts as a one-element list. Entries are added in order, so those before
      // a rejected one stay added, without a Save.
      json entries = body.is_array() ? body : json::array({body});
      for (const auto& e : entries) {
        if (auto s = faults_.AddJson(e); !s) return BadRequest(s.error().message());
      }
      Save();
      return Ok({{"added", entries.size()}});
    }
  }
  // Remaining routes go to the service whose Name is the first segment, and it gets the path after
  // "name/". So "archives/x.zip" passes "x.zip", and bare "archives" passes empty text. A service
  // answering nullopt lets the search go on, ending in the 404 below.
  for (auto& service : services_) {
    const std::string prefix = service->Name();
    if (rest == prefix || rest.starts_with(prefix + "/")) {
      auto reply = service->Admin(req, rest.size() > prefix.size() ? std::string_view(rest).substr(prefix.size() + 1)
                                                                     : std::string_view());
      if (reply) {
        // Any method other than GET may have changed service state, so state is saved.
        if (m != "GET") Save();
        return *reply;
      }
    }
  }
  return EmuResponse::Error(404, "NotFound", "no admin route " + m + " /_emu/" + rest);
}

}  // namespace emulator
