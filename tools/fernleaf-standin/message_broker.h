// Publish/subscribe for components, relayed through the cloud: local subscriptions by topic
// filter, the device's subscriptions in the cloud, a pump that receives the device's messages
// and hands each to the matching local subscribers, and publishing to the cloud.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "base/log.h"
#include "device_api.h"

namespace standin {

class MessageBroker {
 public:
  // Returns false when the subscriber is gone.
  using Deliver = std::function<bool(const std::string& topic, const std::string& payload)>;

  // `calls` serves subscribe and publish, `receiver` the long-polling pump.
  MessageBroker(std::unique_ptr<DeviceApi> calls, std::unique_ptr<DeviceApi> receiver,
                std::shared_ptr<base::log::Logger> log);
  ~MessageBroker();

  void Start();
  void Stop();

  base::Result<int> Subscribe(const std::string& filter, Deliver deliver);
  void Unsubscribe(int id);
  base::Status Publish(const std::string& topic, const std::string& payload);
  // One receive round (tests drive this directly).
  void PumpOnce(int wait_seconds);

 private:
  struct Subscriber {
    std::string filter;
    Deliver deliver;
  };

  std::unique_ptr<DeviceApi> calls_, receiver_;
  std::shared_ptr<base::log::Logger> log_;
  std::mutex calls_mu_;
  std::mutex mu_;
  std::map<int, Subscriber> subscribers_;
  std::set<std::string> cloud_filters_;
  int next_id_ = 1;
  int64_t acked_ = 0;
  std::atomic<bool> stop_{false};
  std::thread pump_;
};

}  // namespace standin
