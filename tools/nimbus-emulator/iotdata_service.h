// The IoT data plane: Publish to a topic, and the message broker behind it that queues each
// message, in order, for every thing subscribed to a matching filter (QoS 1: kept until the
// device acknowledges it). Device-bound messages can be dropped through the admin interface.
#pragma once

#include <string>

#include "json_service.h"

namespace emulator {

class IotDataService : public JsonService {
 public:
  explicit IotDataService(CloudState& cloud);

  // GET messages: every published message; POST drop: {"drop": bool}.
  std::optional<EmuResponse> Admin(const EmuRequest& request, std::string_view rest) override;

  // With the cloud's lock held: records a message from `from` ("cloud" or "thing:<name>") and
  // queues it for every subscribed thing, unless dropping; wakes waiting receivers.
  static void Deliver(CloudState& cloud, const std::string& from, const std::string& topic,
                      const std::string& payload_base64, int qos);
  // MQTT matching: `+` one level, `#` the rest (also the parent level itself).
  static bool TopicMatches(const std::string& filter, const std::string& topic);
  // 400 InvalidRequestException for an empty topic, or one with wildcards when `filter` is false.
  static void CheckTopic(const std::string& topic, bool filter);

 protected:
  nlohmann::json Empty() const override;
};

}  // namespace emulator
