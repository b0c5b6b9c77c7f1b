/*
 * Relays messages between components and the cloud. Subscribe registers a local callback under a
 * new id and asks the cloud for the filter only the first time it is seen, while Publish goes
 * straight to the cloud. The pump thread calls PumpOnce repeatedly until Stop, fetching messages
 * after the last acknowledged sequence and handing each to every matching subscriber. mu_ guards
 * subscribers, known filters and the acknowledgement; calls_mu_ serialises calls on `calls_`.
 */
#include "message_broker.h"

#include <chrono>
#include <vector>

#include "thread_util.h"
#include "topic_filter.h"

namespace standin {

MessageBroker::MessageBroker(std::unique_ptr<DeviceApi> calls, std::unique_ptr<DeviceApi> receiver,
                             std::shared_ptr<base::log::Logger> log)
    : calls_(std::move(calls)), receiver_(std::move(receiver)), log_(std::move(log)) {}

MessageBroker::~MessageBroker() { Stop(); }

void MessageBroker::Start() {
  pump_ = StartGuardedThread(log_, "message pump", [this] {
    while (!stop_) PumpOnce(2);
  });
}

void MessageBroker::Stop() {
  stop_ = true;
  if (pump_.joinable()) pump_.join();
}

base::Result<int> MessageBroker::Subscribe(const std::string& filter, Deliver deliver) {
  if (filter.empty()) return base::Err("a subscription needs a topic");
  bool known;
  {
    std::lock_guard lock(mu_);
    // The cloud call is made outside mu_, so a slow subscribe does not hold up delivery in the
    // pump.
    known = cloud_filters_.contains(filter);
  }
  if (!known) {
    std::lock_guard calls(calls_mu_);
    // On failure nothing is recorded locally, and the caller gets the cloud's error.
    if (auto s = calls_->Subscribe({filter}); !s) return base::Err(s.error());
  }
  std::lock_guard lock(mu_);
  // Filters are never removed here, not even by Unsubscribe, so a later Subscribe to the same
  // filter skips the cloud call.
  cloud_filters_.insert(filter);
  int id = next_id_++;
  subscribers_[id] = Subscriber{filter, std::move(deliver)};
  log_->Info("component subscribed", {{"topic", filter}});
  return id;
}

void MessageBroker::Unsubscribe(int id) {
  std::lock_guard lock(mu_);
  subscribers_.erase(id);
}

base::Status MessageBroker::Publish(const std::string& topic, const std::string& payload) {
  if (topic.empty() || topic.find_first_of("+#") != std::string::npos)
    return base::Err("a message needs a topic without wildcards");
  std::lock_guard calls(calls_mu_);
  return calls_->Publish(topic, payload);
}

void MessageBroker::PumpOnce(int wait_seconds) {
  int64_t ack;
  {
    std::lock_guard lock(mu_);
    ack = acked_;
  }
  auto messages = receiver_->ReceiveMessages(ack, wait_seconds);
  if (!messages) {
    log_->Warn("cannot receive messages", {{"err", messages.error()}});
    for (int i = 0; i < 10 && !stop_; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    return;
  }
  for (const auto& m : *messages) {
    std::vector<std::pair<int, Deliver>> targets;
    {
      std::lock_guard lock(mu_);
      for (const auto& [id, s] : subscribers_)
        if (TopicMatches(s.filter, m.topic)) targets.emplace_back(id, s.deliver);
    }
    // Callbacks run without mu_ held, so a callback may itself subscribe or unsubscribe; one
    // returning false is dropped.
    for (auto& [id, deliver] : targets)
      if (!deliver(m.topic, m.payload)) Unsubscribe(id);
    std::lock_guard lock(mu_);
    // The acknowledgement only moves forward, after the message's callbacks have run; the next
    // round asks from it.
    if (m.sequence > acked_) acked_ = m.sequence;
  }
}

}  // namespace standin
