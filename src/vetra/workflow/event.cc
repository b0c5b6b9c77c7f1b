#include "vetra/workflow/event.h"

#include <thread>

#include "base/log.h"
#include "platform/thread.h"

namespace workflow {

namespace {

// Runs the wrapped subscriber on a new thread per event, so Publish never waits for it.
class AsyncSubscriber : public Subscriber {
 public:
  explicit AsyncSubscriber(std::shared_ptr<Subscriber> s) : subscriber_(std::move(s)) {}

  void Notify(const std::shared_ptr<const Event>& event) override {
    platform::StartDetachedThread("event", [s = subscriber_, event] {
      // Nothing may escape a thread body; a failing subscriber only loses its own event.
      try {
        s->Notify(event);
      } catch (const base::Panic& p) {
        base::log::Console()->Error("event subscriber panicked", {{"error", p.value}});
      } catch (const std::exception& e) {
        base::log::Console()->Error("event subscriber failed", {{"error", e.what()}});
      } catch (...) {
        base::log::Console()->Error("event subscriber failed");
      }
    });
  }

 private:
  std::shared_ptr<Subscriber> subscriber_;
};

class LocalEventBus : public EventBus {
 public:
  LocalEventBus() : known_{kLogEventType} {}

  void Publish(std::shared_ptr<const Event> event) override {
    // Copied under the lock and notified outside it, so a late Subscribe is no data race and
    // a subscriber may itself subscribe or publish.
    std::vector<std::shared_ptr<Subscriber>> subs;
    {
      std::lock_guard lock(lock_);
      auto it = subscribers_.find(event->Type());
      if (it == subscribers_.end()) return;
      subs = it->second;
    }
    for (const auto& s : subs) s->Notify(event);
  }

  base::Status Subscribe(const std::string& eventType, std::shared_ptr<Subscriber> subscriber,
                         bool isSync) override {
    if (!known_.contains(eventType)) return base::Err(base::Sprintf("unknown event type %q", eventType));
    if (!subscriber) return base::Err("subscriber is null");
    std::lock_guard lock(lock_);
    if (!isSync) subscriber = std::make_shared<AsyncSubscriber>(std::move(subscriber));
    subscribers_[eventType].push_back(std::move(subscriber));
    return base::Ok();
  }

 private:
  const std::set<std::string> known_;
  std::map<std::string, std::vector<std::shared_ptr<Subscriber>>> subscribers_;
  std::mutex lock_;
};

}  // namespace

std::shared_ptr<EventBus> NewLocalEventBus() { return std::make_shared<LocalEventBus>(); }

void PublishLog(EventBus& bus, std::string level, std::string message, std::vector<LogField> fields) {
  auto log = std::make_shared<Log>();
  log->Level = std::move(level);
  log->Message = std::move(message);
  log->Time = base::Clock::now();
  log->Fields = std::move(fields);
  bus.Publish(std::move(log));
}

}  // namespace workflow
