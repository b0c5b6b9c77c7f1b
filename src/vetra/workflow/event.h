// The event bus of a state machine run: states publish Log events, subscribers receive them
// on the publishing thread (synchronous) or on a thread of their own (asynchronous).
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/format.h"
#include "base/time.h"

namespace workflow {

class Event {
 public:
  virtual ~Event() = default;
  virtual std::string Type() const = 0;
};

inline constexpr const char* kLogEventType = "LOG";

struct LogField {
  LogField(std::string name, const base::FmtArg& value) : Name(std::move(name)), Value(value.Default()) {}
  std::string Name;
  std::string Value;  // the value's default text form
};

// The one event type states publish. Level is "ERROR", "WARN", "INFO", "DEBUG", "FATAL" or "PANIC".
struct Log : Event {
  std::string Level;
  std::string Message;
  base::Clock::time_point Time;
  std::vector<LogField> Fields;

  std::string Type() const override { return kLogEventType; }
};

class Subscriber {
 public:
  virtual ~Subscriber() = default;
  virtual void Notify(const std::shared_ptr<const Event>& event) = 0;
};

class EventBus {
 public:
  virtual ~EventBus() = default;
  // Hands the event to every subscriber of its type, in subscription order.
  virtual void Publish(std::shared_ptr<const Event> event) = 0;
  // Subscriptions are made before the run starts; an unknown event type is an error.
  virtual base::Status Subscribe(const std::string& eventType, std::shared_ptr<Subscriber> subscriber,
                                 bool isSync) = 0;
};

// A bus that knows the Log event type.
std::shared_ptr<EventBus> NewLocalEventBus();

// Publishes a Log event stamped with the current time.
void PublishLog(EventBus& bus, std::string level, std::string message, std::vector<LogField> fields = {});

}  // namespace workflow
