// Test support for the cloud services: an in-process emulator and raw signed JSON calls
// through the client library's ServiceClient, replies decoded for assertions.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "emulator.h"
#include "nimbus/service_client.h"
#include "testing.h"

namespace emulator {

struct CallReply {
  int status = 0;
  std::string code;
  nlohmann::json body;
};

// Each call gets its own session without retries, so a failing call reports its first error; key
// and secret default to the test credentials.
inline nimbus::Session TestSession(const std::string& base_url, const std::string& key = kTestKeyId,
                                   const std::string& secret = kTestSecret, const std::string& token = "") {
  nimbus::Session s;
  s.credentials = nimbus::NewStaticCredentials(key, secret, token);
  s.region = "us-west-2";
  s.base_url = base_url;
  s.retryer = nimbus::NoRetryer();
  return s;
}

inline CallReply CallWith(const nimbus::Session& session, const std::string& service, const std::string& op,
                          const nlohmann::json& body) {
  nimbus::ServiceClient client(session, service);
  auto r = client.Call(op, body.dump());
  // On failure the reply keeps the error's status and code with an empty object body, so tests can
  // compare status and code directly.
  if (!r) return CallReply{r.error().status, r.error().code, nlohmann::json::object()};
  return CallReply{200, "", nlohmann::json::parse(*r)};
}

class CloudTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp skips the test body, so base_ is never used when the emulator did
    // not start.
    ASSERT_TRUE(emu_.Start());
    base_ = emu_.BaseUrl();
  }
  CallReply Call(const std::string& service, const std::string& op, const nlohmann::json& body) {
    return CallWith(TestSession(base_), service, op, body);
  }
  // A call that must succeed; its reply.
  nlohmann::json Ok(const std::string& service, const std::string& op, const nlohmann::json& body) {
    CallReply r = Call(service, op, body);
    // EXPECT_EQ lets the test go on, and the returned body is then the empty object. The message
    // names the service, operation, request and error code.
    EXPECT_EQ(r.status, 200) << service << "/" << op << " " << body.dump() << ": " << r.code;
    return r.body;
  }
  AdminClient admin() const { return AdminClient(base_); }

  Emulator emu_{EmulatorOptions{}};
  std::string base_;
};

}  // namespace emulator
