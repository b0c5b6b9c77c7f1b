/*
 * Answers, for a unique id, which device and resources belong to it: the Filter gives their ids
 * and the Store gives the objects. It then opens or closes their connections, or hands out a shell
 * or serial runner for one of them by name. Connecting and disconnecting run one thread per
 * connectable and gather the outcomes through a blocking queue. A connect that fails for any
 * connectable closes those that did open. A Watchdog warns on the console when an action outlasts
 * its notice time. RegisterTrackerHooks ties connecting and disconnecting to the start and end of
 * a test run.
 */
#include "vetra/connect/manager.h"

#include <condition_variable>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/queue.h"
#include "base/strings.h"
#include "platform/thread.h"

namespace connectable {

namespace {

constexpr const char* kNoDut =
    "no DUT is allocated for this test case. If you are the test suite writer, please make sure that requireDUT is "
    "set to true in the test.json. If this is a debug session run, make sure you specified a pool id and any global "
    "resource ids the test needs.";

// Tells the console once if an action outlives its notice time; silent otherwise.
class Watchdog {
 public:
  // The thread waits until done_ is set or `after` elapses. wait_for with a predicate returns true
  // when done_ was set, so an action that finishes in time prints nothing. Otherwise the message
  // is warned once, to the given console or else the default one.
  Watchdog(std::chrono::nanoseconds after, LoggerPtr console, std::string message)
      : thread_(platform::StartThread("watchdog", [this, after, console = std::move(console), message = std::move(message)] {
          std::unique_lock lock(mu_);
          if (cv_.wait_for(lock, after, [this] { return done_; })) return;
          lock.unlock();
          auto out = console ? console : base::log::Console();
          if (out) out->Warn(message);
        })) {}
  // Sets done_ under the lock, wakes the thread and joins it, so leaving the guarded scope waits
  // for the thread to end, including any warning already being written.
  ~Watchdog() {
    {
      std::lock_guard lock(mu_);
      done_ = true;
    }
    cv_.notify_all();
    thread_.join();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool done_ = false;
  std::thread thread_;  // last: starts after the members above exist
};

class manager : public Manager {
 public:
  manager(std::shared_ptr<Filter> filter, std::shared_ptr<Store> store, LoggerPtr logger, ManagerOptions options)
      : filter_(std::move(filter)), store_(std::move(store)), logger_(std::move(logger)), options_(std::move(options)) {
  }

  // An empty device id skips the device lookup and leaves list.Device null; the resources are
  // fetched in every case, even when the id list is empty.
  base::Result<DeviceList> ListDevices(const std::string& uniqueId) override {
    auto ids = filter_->GetConnectableIds(uniqueId);
    if (!ids) return base::Err(base::Sprintf("failed to list devices: %s", ids.error()));
    DeviceList list;
    if (!ids->DeviceId.empty()) {
      auto d = store_->GetMatchingDevice(ids->DeviceId);
      if (!d) return base::Err(base::Sprintf("failed to get device: %s", d.error()));
      list.Device = *d;
    }
    auto r = store_->GetMatchingResourceDevices(ids->ResourceIds);
    if (!r) return base::Err(base::Sprintf("failed to get resources: %s", r.error()));
    list.Resources = std::move(*r);
    return list;
  }

  base::Result<device::DeviceListing> GetDeviceList(const std::string& uniqueId) override {
    auto list = ListDevices(uniqueId);
    if (!list) return std::unexpected(list.error());
    device::DeviceListing out;
    // The device under test and each resource are copied into plain info objects, so the listing
    // holds no connectable.
    if (list->Device) out.DeviceUnderTest = list->Device->DeviceInfo();
    for (const auto& r : list->Resources) {
      out.Resources.push_back(std::make_shared<const device::GlobalResourceDevice>(r->ResourceDeviceInfo()));
    }
    return out;
  }

  base::Status ConnectToDevices(const std::string& uniqueId) override {
    return ForAll(uniqueId, true);
  }
  base::Status DisconnectFromDevices(const std::string& uniqueId) override {
    return ForAll(uniqueId, false);
  }

  base::Result<std::shared_ptr<ShellRunner>> GetShellRunner(const std::string& uniqueId,
                                                            const std::string& deviceName) override {
    // The connection is the one opened under this unique id's connection id; the runner kind is
    // checked only afterwards.
    auto conn = getRunner(uniqueId, deviceName);
    if (!conn) {
      return base::Err(base::Sprintf("couldn't get shell access to device: couldn't get connection: %s", conn.error()));
    }
    auto shell = (*conn)->AsShellRunner();
    if (!shell) {
      return base::Err(base::Sprintf("couldn't get shell access to device: %s isn't connected over SSH or Docker",
                                     Who(deviceName)));
    }
    return shell;
  }

  base::Result<std::shared_ptr<SerialRunner>> GetSerialRunner(const std::string& uniqueId,
                                                              const std::string& deviceName) override {
    auto conn = getRunner(uniqueId, deviceName);
    if (!conn) {
      return base::Err(base::Sprintf("couldn't get serial access to device: couldn't get connection: %s", conn.error()));
    }
    auto serial = (*conn)->AsSerialRunner();
    if (!serial) {
      return base::Err(
          base::Sprintf("couldn't get serial access to device: %s isn't connected over Serial", Who(deviceName)));
    }
    return serial;
  }

 private:
  // Phrases the device for error messages, the empty name meaning the device under test.
  static std::string Who(const std::string& deviceName) {
    return deviceName.empty() ? "the device under test" : "the device with name " + deviceName;
  }

  // "" is the device under test; any other name is matched against resource names only.
  base::Result<std::shared_ptr<Connectable>> getDevice(const std::string& uniqueId, const std::string& deviceName) {
    auto list = ListDevices(uniqueId);
    if (!list) return std::unexpected(list.error());
    if (deviceName.empty()) {
      if (!list->Device) return base::Err(kNoDut);
      return std::shared_ptr<Connectable>(list->Device);
    }
    // A resource whose names cannot be read is skipped rather than ending the search, and its
    // error is reported only if no resource matches. The first match in Resources order wins.
    std::vector<base::Error> nameErrors;
    for (const auto& r : list->Resources) {
      auto names = filter_->GetNamesForResource(uniqueId, r->ResourceDeviceInfo().Id);
      if (!names) {
        if (logger_) {
          logger_->Warn(base::Sprintf("couldn't get names for resource with id %s: %s", r->ResourceDeviceInfo().Id,
                                      names.error()));
        }
        nameErrors.push_back(names.error());
        continue;
      }
      for (const auto& n : *names)
        if (n == deviceName) return std::shared_ptr<Connectable>(r);
    }
    if (nameErrors.empty()) return base::Err(base::Sprintf("no device or resource found has name '%s'", deviceName));
    return base::Err(base::Sprintf(
        "no device or resource found has name '%s'. Additionally, there were errors getting device names: %s",
        deviceName, CombineErrors(nameErrors).error()));
  }

  base::Result<std::shared_ptr<RunnerConvertible>> getRunner(const std::string& uniqueId, const std::string& deviceName) {
    auto dev = getDevice(uniqueId, deviceName);
    if (!dev) return base::Err(base::Sprintf("couldn't get device: %s", dev.error()));
    // The connection id comes from the filter: the unique id in a test run, or empty in a debug
    // session.
    return (*dev)->GetConnectionAsRunner(filter_->GetConnectionId(uniqueId));
  }

  // The watchdog lives until RunOnAll returns, so the notice fires only if all connectables
  // together take longer than noticeAfter.
  base::Status ForAll(const std::string& uniqueId, bool connect) {
    if (logger_) logger_->Info(connect ? "Connecting to devices..." : "Disconnecting from devices");
    Watchdog watchdog(options_.noticeAfter, options_.console,
                      connect ? "It's taking a while to connect to your device(s). VETRA will keep trying, but if you "
                                "see a failure, please make sure your device(s) are reachable."
                              : "It's taking a while to disconnect from your device(s). VETRA will keep trying, but if "
                                "you see a failure, please make sure your device(s) are reachable.");
    auto s = RunOnAll(uniqueId, connect);
    if (!s) {
      return base::Err(base::Sprintf(connect ? "failed to connect to devices: %s" : "failed to disconnect from devices: %s",
                                     s.error()));
    }
    return s;
  }

  base::Status RunOnAll(const std::string& uniqueId, bool connect) {
    const std::string connectionId = filter_->GetConnectionId(uniqueId);
    auto list = ListDevices(uniqueId);
    if (!list) return base::Err(base::Sprintf("failed to list devices: %s", list.error()));
    std::vector<std::shared_ptr<Connectable>> all;
    if (list->Device) all.push_back(list->Device);
    for (const auto& r : list->Resources) all.push_back(r);

    struct Outcome {
      size_t index;
      base::Status status;
    };
    // One slot per connectable; an empty list uses a size of 1 in place of 0.
    base::BlockingQueue<Outcome> results(all.empty() ? 1 : all.size());
    std::vector<std::thread> tasks;
    tasks.reserve(all.size());
    for (size_t i = 0; i < all.size(); ++i) {
      // The lambda captures all, results, connectionId and connect by reference. This holds only
      // because every thread is joined below, before these locals go out of scope.
      tasks.push_back(platform::StartThread(connect ? "connect" : "disconnect", [&, i] {
        base::Status s = connect ? all[i]->CreateConnection(connectionId) : all[i]->CloseConnection(connectionId);
        results.Put(Outcome{i, std::move(s)});
      }));
    }
    std::vector<base::Error> errors;
    std::vector<size_t> opened;
    for (size_t n = 0; n < all.size(); ++n) {
      // Takes exactly all.size() outcomes in the order they finish; the index maps each outcome
      // back to its entry in all.
      Outcome o = results.Take();
      if (o.status) {
        opened.push_back(o.index);
      } else {
        errors.push_back(o.status.error());
      }
    }
    for (auto& t : tasks) t.join();

    // A run that cannot have all its devices gets none of them: close what did open.
    if (connect && !errors.empty()) {
      // For example, with three connectables where two open and one fails, both opened ones are
      // closed and the single failure is returned. A failed close is only logged, so the connect
      // error is what the caller sees.
      for (size_t i : opened) {
        if (auto s = all[i]->CloseConnection(connectionId); !s && logger_) {
          logger_->Error(base::Sprintf("failed to close connection after a failed connect: %s", s.error()));
        }
      }
    }
    // A disconnect rolls nothing back; all its errors are just combined.
    return CombineErrors(errors);
  }

  std::shared_ptr<Filter> filter_;
  std::shared_ptr<Store> store_;
  LoggerPtr logger_;
  ManagerOptions options_;
};

}  // namespace

// No errors gives Ok, and one error is returned unchanged. More than one joins their messages in
// brackets: "a" and "b" give "[a, b]".
base::Status CombineErrors(const std::vector<base::Error>& errors) {
  if (errors.empty()) return base::Ok();
  if (errors.size() == 1) return base::Err(errors[0]);
  std::vector<std::string> texts;
  for (const auto& e : errors) texts.push_back(e.message());
  return base::Err("[" + base::Join(texts, ", ") + "]");
}

std::shared_ptr<Manager> NewManager(std::shared_ptr<Filter> filter, std::shared_ptr<Store> store, LoggerPtr logger,
                                    ManagerOptions options) {
  return std::make_shared<manager>(std::move(filter), std::move(store), std::move(logger), std::move(options));
}

void RegisterTrackerHooks(testrun::TestRunTracker& tracker, std::shared_ptr<Manager> manager) {
  // Weak: the manager's filter holds the tracker, so a strong hold here would be a cycle.
  std::weak_ptr<Manager> weak = manager;
  tracker.RegisterTestRunStartHook(
      [weak](const std::string& id) -> base::Status {
        auto m = weak.lock();
        // Once the manager is gone, a start hook fails, so a run cannot start without its
        // connections; the end hook treats a missing manager as success.
        if (!m) return base::Err("failed to connect to devices: the connection manager has been shut down");
        return m->ConnectToDevices(id);
      },
      false);
  tracker.RegisterTestRunEndHook(
      [weak](const std::string& id) -> base::Status {
        auto m = weak.lock();
        return m ? m->DisconnectFromDevices(id) : base::Ok();
      },
      true);
}

}  // namespace connectable
