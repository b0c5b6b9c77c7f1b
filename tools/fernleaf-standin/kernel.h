// The runtime's core: the set of deployed components (the runtime itself, the command-line
// tool, user components), deployments applied one at a time in arrival order, the state kept
// across restarts, and what the command-line tool and the cloud agent ask of it.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/queue.h"
#include "component.h"
#include "package_store.h"

namespace standin {

struct KernelOptions {
  std::string root;
  std::string nucleus_version;
  std::string thing_name;
  std::string posix_user;  // "user:group"
  std::shared_ptr<base::log::Logger> log;
  std::chrono::milliseconds stop_timeout{5000};
  std::string messaging_socket;  // empty: components get no messaging
};

struct DeploymentTarget {
  std::string name;
  std::string version;
};

enum class DeploymentSource { kLocal, kCloud };

struct DeploymentRecord {
  std::string id;
  DeploymentSource source = DeploymentSource::kLocal;
  std::string status = "QUEUED";  // QUEUED, IN_PROGRESS, SUCCEEDED, FAILED
  std::string message;
};

struct Deployment {
  std::string id;
  DeploymentSource source = DeploymentSource::kLocal;
  // Local: components added or changed. Cloud: the whole set the cloud wants on this device.
  std::vector<DeploymentTarget> components;
  std::vector<std::string> remove;  // local only
  // Packages prepared for this deployment (PackageStore::StagingDir), possibly empty.
  bool staged = false;
  // Called on the deployment thread once the deployment has ended.
  std::function<void(const DeploymentRecord&)> done;
};

struct ComponentDetails {
  std::string name;
  std::string version;
  std::string state;
  std::string configuration;  // JSON text
};

class Kernel {
 public:
  explicit Kernel(KernelOptions options);
  ~Kernel();

  // Starts the components recorded by earlier runs and the deployment thread.
  base::Status Start();
  // Stops every component and the deployment thread; idempotent.
  void Shutdown();

  const PackageStore& store() const { return store_; }
  // Stages the recipes and artifacts of a local deployment and queues it; its id.
  base::Result<std::string> CreateLocalDeployment(const std::string& recipe_dir, const std::string& artifact_dir,
                                                  const std::vector<DeploymentTarget>& merge,
                                                  const std::vector<std::string>& remove);
  // Queues a deployment whose packages the caller has staged already.
  void Submit(Deployment deployment);
  std::optional<DeploymentRecord> GetDeployment(const std::string& id) const;
  std::vector<DeploymentRecord> ListDeployments() const;

  base::Result<ComponentDetails> Details(const std::string& name) const;
  std::vector<ComponentDetails> List() const;
  base::Status Restart(const std::string& name);
  base::Status StopComponent(const std::string& name);
  // The component a messaging token belongs to.
  std::optional<std::string> ComponentForToken(const std::string& token) const;
  // Blocks until every deployment queued so far has ended (tests, orderly shutdown).
  void Drain();

 private:
  struct Entry {
    std::string version;
    DeploymentSource owner = DeploymentSource::kLocal;
    bool builtin = false;
    std::unique_ptr<Component> component;  // user components only
    std::string builtin_state = "RUNNING";
  };

  void Worker();
  base::Status Apply(const Deployment& d);
  base::Status ApplyOne(const Deployment& d, const DeploymentTarget& t, const std::string& staging);
  base::Status RemoveOne(const std::string& name);
  base::Status InstallCli();
  base::Result<std::unique_ptr<Component>> MakeComponent(const std::string& name, const std::string& version);
  void SaveState();
  void SetRecord(const std::string& id, const std::string& status, const std::string& message);

  KernelOptions opt_;
  PackageStore store_;
  std::optional<PosixUser> user_;
  std::string user_error_;

  mutable std::mutex mu_;  // guards entries_ and records_; a deployment holds apply_mu_
  std::mutex apply_mu_;    // one change to components at a time
  std::map<std::string, Entry> entries_;
  std::map<std::string, DeploymentRecord> records_;
  std::vector<std::string> record_order_;

  struct Item {
    std::optional<Deployment> deployment;  // nullopt ends the worker
    std::shared_ptr<base::BlockingQueue<bool>> drained;
  };
  base::BlockingQueue<Item> queue_;
  std::thread worker_;
  bool shut_down_ = false;
};

}  // namespace standin
