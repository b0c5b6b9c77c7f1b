// The IoT data plane ("iotdata"): publishing a message to a topic. It is reached at the data
// endpoint address that the device registry's DescribeEndpoint names.
#pragma once

#include <string>

#include "base/error.h"
#include "nimbus/api_error.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus::iotdata {

struct PublishInput {
  std::string topic{};
  Bytes payload{};
  int qos = 0;  // 0 or 1
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Topic", s.topic);
    v("Payload", s.payload);
    v("Qos", s.qos);
  }
  std::string String() const { return PrintRecord(*this); }
};

class Client {
 public:
  explicit Client(Session session) : service_(std::move(session), "iotdata") {}

  ApiResult<Empty> Publish(const PublishInput& in) const;

  const Session& session() const { return service_.session(); }

 private:
  ServiceClient service_;
};

// `session` directed at a data endpoint address: a bare host name means https://<host>, an
// address with a scheme is used as it is (plain http only to a loopback host). With
// NIMBUS_ENDPOINT_URL set every service, the data plane included, stays on that one base URL.
base::Result<Session> SessionForEndpoint(Session session, const std::string& address);

}  // namespace nimbus::iotdata
