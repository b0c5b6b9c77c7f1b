/*
 * Implements the publish side of the emulated IoT data plane on the cloud's shared `iotdata` JSON
 * part. Publish checks the topic, payload and QoS, then hands the message to Deliver. Deliver
 * walks every subscription, appends the message to each matching subscriber's queue with that
 * queue's next sequence number, and adds a capped entry to the admin record. The part holds
 * `subscriptions` (a subscriber key mapped to a list of filters), `queues`, `messages`, the `drop`
 * switch and the `nextMessage` counter. Empty gives their starting values, and the admin routes
 * read the record or flip `drop`.
 */
#include "iotdata_service.h"

#include <vector>

#include "base/time.h"

namespace emulator {

using nlohmann::json;

namespace {
// Deliver erases the oldest entry once a push takes the record past this count, so a steady stream
// leaves exactly this many.
constexpr size_t kRecordLimit = 1000;  // the admin record keeps the newest messages

// Splits at every '/' and keeps empty levels: "a//b" gives ["a","","b"], "a/" gives ["a",""] and
// "" gives one empty level, so the level count is always the slash count plus one.
std::vector<std::string> Levels(const std::string& topic) {
  std::vector<std::string> out;
  size_t start = 0;
  for (;;) {
    size_t slash = topic.find('/', start);
    out.push_back(topic.substr(start, slash == std::string::npos ? std::string::npos : slash - start));
    if (slash == std::string::npos) return out;
    start = slash + 1;
  }
}
}  // namespace

// Walks the filter's levels against the topic's. `#` accepts whatever remains, even nothing, so
// "a/#" matches "a". `+` accepts any single level, including an empty one, and any other level
// must be equal. Filter "a/+" against "a/b/c" passes both of its levels but fails the final count
// check, 2 against 3.
bool IotDataService::TopicMatches(const std::string& filter, const std::string& topic) {
  std::vector<std::string> f = Levels(filter), t = Levels(topic);
  for (size_t i = 0; i < f.size(); ++i) {
    if (f[i] == "#") return true;
    if (i >= t.size()) return false;
    if (f[i] != "+" && f[i] != t[i]) return false;
  }
  return f.size() == t.size();
}

// Length counts the string's bytes. In a filter a wildcard must fill its whole level and `#` must
// come last: "a/+/#" passes, while "a/b+" and "#/a" are rejected. A topic to publish to may hold
// neither character anywhere.
void IotDataService::CheckTopic(const std::string& topic, bool filter) {
  if (topic.empty() || topic.size() > 256) Invalid("a topic must have 1 to 256 characters");
  std::vector<std::string> levels = Levels(topic);
  for (size_t i = 0; i < levels.size(); ++i) {
    const std::string& l = levels[i];
    bool wild = l.find_first_of("+#") != std::string::npos;
    if (!wild) continue;
    if (!filter) Invalid("a topic to publish to takes no wildcards: " + topic);
    if (l.size() != 1 || (l == "#" && i + 1 != levels.size())) Invalid("misplaced wildcard in " + topic);
  }
}

void IotDataService::Deliver(CloudState& cloud, const std::string& from, const std::string& topic,
                             const std::string& payload_base64, int qos) {
  json& state = cloud.iotdata;
  // With dropping on, no queue is touched, but the message still gets a number and a record entry
  // with an empty deliveredTo, so the admin view shows what was lost.
  bool drop = state["drop"].get<bool>();
  json delivered = json::array();
  if (!drop) {
    for (auto it = state["subscriptions"].begin(); it != state["subscriptions"].end(); ++it) {
      bool match = false;
      // A subscriber with several matching filters still gets one copy, because the filters only
      // decide whether it matches at all.
      for (const auto& f : *it) match = match || TopicMatches(f.get<std::string>(), topic);
      if (!match) continue;
      json& queue = state["queues"][it.key()];
      // Queues are made on first delivery, so sequence numbers are counted per subscriber and
      // start at 1.
      if (!queue.is_object()) queue = {{"messages", json::array()}, {"nextSequence", 1}};
      int64_t seq = queue["nextSequence"].get<int64_t>();
      queue["nextSequence"] = seq + 1;
      queue["messages"].push_back({{"Sequence", seq}, {"Topic", topic}, {"Payload", payload_base64}, {"Qos", qos}});
      delivered.push_back(it.key());
    }
  }
  // This counter is shared by all messages and advances on every call, whether the message was
  // dropped or not.
  int64_t n = state["nextMessage"].get<int64_t>();
  state["nextMessage"] = n + 1;
  json& record = state["messages"];
  record.push_back({{"seq", n},
                    {"from", from},
                    {"topic", topic},
                    {"payload", payload_base64},
                    {"qos", qos},
                    {"deliveredTo", delivered},
                    {"dropped", drop},
                    {"time", base::FormatRFC3339UTC(base::Clock::now())}});
  // Each call pushes one entry and erases at most one, always the oldest.
  if (record.size() > kRecordLimit) record.erase(record.begin());
  // Wakes every waiter on the cloud's condition variable, including after a dropped message.
  cloud.changed.notify_all();
}

IotDataService::IotDataService(CloudState& cloud) : JsonService(cloud, "iotdata", &CloudState::iotdata) {
  Register("Publish", [this](const Args& a, const CallContext& ctx) {
    const std::string topic = a.Str("Topic");
    CheckTopic(topic, false);
    // An absent payload becomes the empty string. The decode's result is not kept, so the base64
    // text exactly as sent is what gets queued and recorded.
    auto payload = a.OptStr("Payload").value_or("");
    DecodeBase64Member(payload, "Payload");
    int64_t qos = a.OptInt("Qos").value_or(0);
    if (qos != 0 && qos != 1) Invalid("Qos must be 0 or 1");
    // The sender is tagged "cloud", or "cloud:" plus the caller's role ZID when the call context
    // carries one. Serve holds the cloud's lock around this operation, as Deliver requires.
    Deliver(cloud_, ctx.role_zid.empty() ? "cloud" : "cloud:" + ctx.role_zid, topic, payload, static_cast<int>(qos));
    return json::object();
  });
}

// Deliver reads `drop` as a boolean and `nextMessage` as an integer with get<>, so both must be
// present. LoadState merges saved state over this value.
json IotDataService::Empty() const {
  return json{{"subscriptions", json::object()},
              {"queues", json::object()},
              {"messages", json::array()},
              {"drop", false},
              {"nextMessage", 1}};
}

std::optional<EmuResponse> IotDataService::Admin(const EmuRequest& request, std::string_view rest) {
  // The record is dumped under the lock, so the reply never sees a half-made delivery.
  if (rest == "messages" && request.method == "GET") {
    std::lock_guard lock(cloud_.mu);
    return EmuResponse::Json(200, cloud_.iotdata["messages"].dump());
  }
  // The body is checked before the lock is taken, and anything but a JSON boolean under "drop" is
  // rejected. The reply echoes the new setting. Other paths and methods give nullopt.
  if (rest == "drop" && request.method == "POST") {
    return RunOperation([&] {
      Args a(request.body);
      const json* drop = a.Find("drop");
      if (!drop || !drop->is_boolean()) Invalid("give {\"drop\": true} or {\"drop\": false}");
      std::lock_guard lock(cloud_.mu);
      cloud_.iotdata["drop"] = *drop;
      return json{{"drop", *drop}};
    });
  }
  return std::nullopt;
}

}  // namespace emulator
