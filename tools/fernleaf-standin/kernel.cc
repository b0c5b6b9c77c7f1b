/*
 * Keeps the table of deployed components (entries_) and the deployment records (records_), and
 * applies deployments one at a time on a worker thread fed by queue_. Start seeds the runtime's
 * own entry, restores and starts components listed in deployments/state.json, then launches
 * Worker. Submit and CreateLocalDeployment enqueue work, Drain waits for the worker to reach a
 * marker, and Shutdown stops the worker and every component. apply_mu_ serialises whatever starts
 * or stops components, while mu_ guards the maps only for short reads and writes. Component Start
 * and Stop therefore run without mu_, and queries are not held up by them; after each deployment
 * the table is written back to state.json.
 */
#include "kernel.h"

#include <set>

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "flit_function.h"
#include "nucleus_config.h"
#include "thread_util.h"

namespace standin {
namespace {

// Any value but kCloud is "local"; the same strings are the owner field in state.json that Start
// reads back.
const char* SourceName(DeploymentSource s) { return s == DeploymentSource::kCloud ? "cloud" : "local"; }

}  // namespace

Kernel::Kernel(KernelOptions options) : opt_(std::move(options)), store_(opt_.root) {}

Kernel::~Kernel() { Shutdown(); }

base::Status Kernel::Start() {
  {
    std::lock_guard lock(mu_);
    // The runtime's own entry has no component and is never written to state.json, so each Start
    // recreates it at the running version.
    Entry nucleus;
    nucleus.version = opt_.nucleus_version;
    nucleus.builtin = true;
    entries_[kNucleusComponent] = std::move(nucleus);
  }
  std::string state_path = base::path::Join(opt_.root, "deployments", "state.json");
  if (base::file::Exists(state_path)) {
    auto text = base::file::ReadFile(state_path);
    // Parsing with exceptions off: unreadable text parses "" and comes back discarded, as does
    // malformed JSON, instead of throwing.
    auto doc = nlohmann::json::parse(text.value_or(""), nullptr, false);
    if (!text || doc.is_discarded() || !doc.is_object() || !doc["components"].is_array()) {
      opt_.log->Error("the record of deployed components cannot be read; starting without it", {{"path", state_path}});
    } else {
      std::lock_guard apply(apply_mu_);
      for (const auto& c : doc["components"]) {
        // Malformed entries are skipped one at a time; the rest are still restored.
        if (!c.is_object() || !c["name"].is_string() || !c["version"].is_string()) continue;
        std::string name = c["name"], version = c["version"];
        // A missing or unknown owner counts as local, so no cloud deployment will remove that
        // component.
        DeploymentSource owner = c.value("owner", "local") == "cloud" ? DeploymentSource::kCloud : DeploymentSource::kLocal;
        Entry e;
        e.version = version;
        e.owner = owner;
        if (name == kCliComponent) {
          e.builtin = true;
          // A failed copy of the CLI keeps the entry, marked BROKEN, so it is still listed and
          // saved.
          if (auto s = InstallCli(); !s) e.builtin_state = "BROKEN";
        } else {
          auto comp = MakeComponent(name, version);
          if (!comp) {
            opt_.log->Error("cannot restore component", {{"component", name}, {"err", comp.error()}});
            continue;
          }
          e.component = std::move(*comp);
          // A component that fails to start stays in the table, where it can be restarted or
          // replaced.
          if (auto s = e.component->Start(); !s)
            opt_.log->Error("cannot start component", {{"component", name}, {"err", s.error()}});
        }
        std::lock_guard lock(mu_);
        entries_[name] = std::move(e);
      }
    }
  }
  // The worker starts after the restore, so the first deployment sees the restored entries.
  worker_ = StartGuardedThread(opt_.log, "deployments", [this] { Worker(); });
  return base::Ok();
}

void Kernel::Shutdown() {
  {
    std::lock_guard lock(mu_);
    // shut_down_ makes a second call, such as the destructor's, return at once.
    if (shut_down_) return;
    shut_down_ = true;
  }
  if (worker_.joinable()) {
    // An Item with neither a deployment nor a drain marker is the stop signal Worker returns on.
    queue_.Put(Item{});
    worker_.join();
  }
  std::lock_guard apply(apply_mu_);
  // Components are moved out under mu_ and stopped after it is released, so slow stops don't block
  // queries.
  std::vector<std::unique_ptr<Component>> running;
  {
    std::lock_guard lock(mu_);
    for (auto& [name, e] : entries_)
      if (e.component) running.push_back(std::move(e.component));
    entries_.clear();
  }
  for (auto& c : running) c->Stop();
  opt_.log->Info("all components stopped");
}

void Kernel::SetRecord(const std::string& id, const std::string& status, const std::string& message) {
  std::lock_guard lock(mu_);
  auto& r = records_[id];
  r.status = status;
  r.message = message;
}

void Kernel::Submit(Deployment d) {
  {
    std::lock_guard lock(mu_);
    DeploymentRecord r;
    r.id = d.id;
    r.source = d.source;
    records_[d.id] = r;
    record_order_.push_back(d.id);
    // Keep the record list bounded for a long-lived runtime.
    while (record_order_.size() > 100) {
      records_.erase(record_order_.front());
      record_order_.erase(record_order_.begin());
    }
  }
  opt_.log->Info("deployment queued", {{"deploymentId", d.id}, {"source", SourceName(d.source)}});
  queue_.Put(Item{std::move(d), nullptr});
}

void Kernel::Drain() {
  auto done = std::make_shared<base::BlockingQueue<bool>>();
  // The marker carries its own queue; Worker answers on it, and Take blocks until then.
  queue_.Put(Item{std::nullopt, done});
  done->Take();
}

void Kernel::Worker() {
  while (true) {
    Item item = queue_.Take();
    if (item.drained) {
      item.drained->Put(true);
      continue;
    }
    // The stop signal from Shutdown.
    if (!item.deployment) return;
    const Deployment& d = *item.deployment;
    SetRecord(d.id, "IN_PROGRESS", "");
    opt_.log->Info("deployment started", {{"deploymentId", d.id}});
    base::Status s = Apply(d);
    // The staging folder is dropped whatever the outcome.
    store_.DropStaging(d.id);
    if (s) {
      SetRecord(d.id, "SUCCEEDED", "");
      opt_.log->Info("deployment succeeded", {{"deploymentId", d.id}});
    } else {
      SetRecord(d.id, "FAILED", s.error().message());
      opt_.log->Error("deployment failed", {{"deploymentId", d.id}, {"err", s.error()}});
    }
    // The callback gets a copy of the final record and runs on the worker thread.
    if (d.done) {
      auto record = GetDeployment(d.id);
      if (record) d.done(*record);
    }
  }
}

base::Result<std::string> Kernel::CreateLocalDeployment(const std::string& recipe_dir, const std::string& artifact_dir,
                                                        const std::vector<DeploymentTarget>& merge,
                                                        const std::vector<std::string>& remove) {
  // A deployment with nothing to do is refused before an id is made.
  if (merge.empty() && remove.empty()) return base::Err("the deployment names no component to merge or remove");
  Deployment d;
  d.id = base::NewUuidV4();
  d.source = DeploymentSource::kLocal;
  d.components = merge;
  d.remove = remove;
  std::string staging = store_.StagingDir(d.id);
  for (const auto& t : merge) {
    // Built-in components have no recipe to stage.
    if (t.name == kNucleusComponent || t.name == kCliComponent) continue;
    base::Status s;
    // With a recipe folder the component is staged from it; without one, it must already be
    // stored, or the deployment is refused and its staging dropped.
    if (!recipe_dir.empty()) {
      s = store_.StageLocal(staging, recipe_dir, artifact_dir, t.name, t.version);
    } else if (!store_.HasStored(t.name, t.version)) {
      s = base::Err(base::Sprintf("no recipe of %v version %v is stored and no recipe folder was given", t.name,
                                  t.version));
    }
    if (!s) {
      store_.DropStaging(d.id);
      return base::Err(s.error());
    }
  }
  // Marked staged even when nothing was staged, because ApplyOne falls back to the store when no
  // staged copy exists.
  d.staged = true;
  std::string id = d.id;
  Submit(std::move(d));
  return id;
}

base::Status Kernel::Apply(const Deployment& d) {
  std::lock_guard apply(apply_mu_);
  std::string staging = d.staged ? store_.StagingDir(d.id) : "";
  std::vector<std::string> failures;
  // Every target is tried even after one fails. Failures are gathered as "name: error" and joined
  // with "; ", e.g. "a: no recipe of a version 1.0.0; b: ...".
  for (const auto& t : d.components) {
    if (auto s = ApplyOne(d, t, staging); !s) failures.push_back(base::Sprintf("%v: %v", t.name, s.error()));
  }
  std::vector<std::string> removals = d.remove;
  // A cloud deployment states the full wanted set: any cloud-owned component it does not name is
  // removed. For example, if the cloud owns a and b and the deployment names only a, then b goes.
  // Locally owned components are never removed this way.
  if (d.source == DeploymentSource::kCloud) {
    std::set<std::string> wanted;
    for (const auto& t : d.components) wanted.insert(t.name);
    std::lock_guard lock(mu_);
    for (const auto& [name, e] : entries_)
      if (e.owner == DeploymentSource::kCloud && name != kNucleusComponent && !wanted.contains(name))
        removals.push_back(name);
  }
  for (const auto& name : removals) {
    if (auto s = RemoveOne(name); !s) failures.push_back(base::Sprintf("%v: %v", name, s.error()));
  }
  // State is saved even after partial failure, so the file matches what is deployed.
  SaveState();
  if (!failures.empty()) return base::Err(base::Join(failures, "; "));
  return base::Ok();
}

base::Status Kernel::ApplyOne(const Deployment& d, const DeploymentTarget& t, const std::string& staging) {
  if (t.name == kNucleusComponent) {
    // The runtime's own entry can only be taken over at its running version; only its owner
    // changes.
    if (t.version != opt_.nucleus_version)
      return base::Err(base::Sprintf("this runtime is version %v and cannot change itself to version %v",
                                     opt_.nucleus_version, t.version));
    std::lock_guard lock(mu_);
    entries_[t.name].owner = d.source;
    return base::Ok();
  }
  if (t.name == kCliComponent) {
    // The CLI is copied without mu_ held; the entry records RUNNING or BROKEN from the result,
    // which is also returned.
    base::Status s = InstallCli();
    std::lock_guard lock(mu_);
    Entry& e = entries_[t.name];
    e.builtin = true;
    e.version = t.version;
    e.owner = d.source;
    e.builtin_state = s ? "RUNNING" : "BROKEN";
    return s;
  }

  // A staged recipe takes precedence over a stored one of the same name and version.
  bool staged = store_.HasStaged(staging, t.name, t.version);
  if (!staged && !store_.HasStored(t.name, t.version))
    return base::Err(base::Sprintf("no recipe of %v version %v", t.name, t.version));
  auto wanted = staged ? store_.StagedFingerprint(staging, t.name, t.version)
                       : store_.StoredFingerprint(t.name, t.version);
  if (!wanted) return base::Err(wanted.error());

  Component* current = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(t.name);
    if (it != entries_.end()) {
      // The owner moves to this deployment's source even when nothing else changes, so local and
      // cloud deployments can take components over from each other.
      it->second.owner = d.source;
      current = it->second.component.get();
      // Skipped only with the same version and fingerprint; a changed recipe or artifacts under
      // the same version is redeployed.
      if (current && it->second.version == t.version && current->fingerprint() == *wanted) {
        opt_.log->Info("component unchanged", {{"component", t.name}, {"version", t.version}});
        return base::Ok();
      }
    }
  }
  if (current) {
    opt_.log->Info("stopping component for its new version",
                   {{"component", t.name}, {"version", current->recipe().version}, {"newVersion", t.version}});
    // The running instance is stopped before the staged recipe is committed and the new instance
    // made.
    current->Stop();
  }
  if (staged) {
    if (auto s = store_.Commit(staging, t.name, t.version); !s) return s;
  }
  auto comp = MakeComponent(t.name, t.version);
  if (!comp) return base::Err(comp.error());
  // The new instance replaces the old entry even if its start fails, and that failure is returned.
  // The old instance is destroyed at the end of the function, after mu_ is released.
  base::Status started = (*comp)->Start();
  std::unique_ptr<Component> old;
  {
    std::lock_guard lock(mu_);
    Entry& e = entries_[t.name];
    old = std::move(e.component);
    e.version = t.version;
    e.owner = d.source;
    e.component = std::move(*comp);
  }
  return started;
}

base::Status Kernel::RemoveOne(const std::string& name) {
  if (name == kNucleusComponent) return base::Err("the runtime cannot remove itself");
  std::unique_ptr<Component> old;
  bool cli = false;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    // Removing a name that is not deployed succeeds, so repeated removals do no harm.
    if (it == entries_.end()) return base::Ok();
    old = std::move(it->second.component);
    cli = name == kCliComponent;
    entries_.erase(it);
  }
  if (old) old->Stop();
  // Removing the CLI deletes the copy under root/bin; a failure there is ignored.
  if (cli) (void)base::file::RemoveAll(base::path::Join(opt_.root, "bin", "fernleaf-cli"));
  opt_.log->Info("component removed", {{"component", name}});
  return base::Ok();
}

base::Status Kernel::InstallCli() {
  // The tool ships with the runtime; deploying the component puts it where users look for it.
  std::string from = base::path::Join(opt_.root, "alts", "current", "distro", "bin", "fernleaf-cli");
  std::string bin = base::path::Join(opt_.root, "bin");
  auto data = base::file::ReadFile(from);
  if (!data) return base::Err(data.error());
  if (auto s = base::file::MkdirAll(bin, 0755); !s) return s;
  std::string to = base::path::Join(bin, "fernleaf-cli");
  if (auto s = base::file::WriteFileAtomic(to, *data, 0755); !s) return s;
  if (auto s = Chmod(to, 0755); !s) return s;
  opt_.log->Info("command-line tool installed", {{"path", to}});
  return base::Ok();
}

base::Result<std::unique_ptr<Component>> Kernel::MakeComponent(const std::string& name, const std::string& version) {
  // The configured posix user must resolve, or no component is created.
  auto user = ResolvePosixUser(opt_.posix_user);
  if (!user) return base::Err(user.error());
  auto recipe = store_.LoadRecipe(name, version);
  if (!recipe) return base::Err(recipe.error());
  // The recipe must name the requested name and version, catching a recipe stored under the wrong
  // folder.
  if (recipe->name != name || recipe->version != version)
    return base::Err(base::Sprintf("stored recipe of %v %v names %v %v", name, version, recipe->name, recipe->version));
  auto fingerprint = store_.StoredFingerprint(name, version);
  if (!fingerprint) return base::Err(fingerprint.error());
  ComponentEnv env;
  env.root = opt_.root;
  env.thing_name = opt_.thing_name;
  env.user = *user;
  env.log = opt_.log;
  env.stop_timeout = opt_.stop_timeout;
  env.ipc_socket = opt_.messaging_socket;
  env.ipc_client = base::path::Join(opt_.root, "alts", "current", "distro", "bin", "fernleaf-ipc");
  // A function component's output is its function's log.
  if (recipe->run_script == FlitRunScript())
    env.log_name = FlitFunctionNameIn(store_.ArtifactsDir(name, version)).value_or("");
  // Each newly made component starts from its recipe's default configuration.
  std::string configuration = recipe->default_configuration;
  return std::make_unique<Component>(std::move(env), std::move(*recipe), std::move(configuration),
                                     std::move(*fingerprint), store_.ArtifactsDir(name, version),
                                     store_.DecompressedDir(name, version));
}

void Kernel::SaveState() {
  nlohmann::json doc;
  doc["components"] = nlohmann::json::array();
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, e] : entries_) {
      // The runtime's own entry is rebuilt by Start, not saved.
      if (name == kNucleusComponent) continue;
      doc["components"].push_back({{"name", name}, {"version", e.version}, {"owner", SourceName(e.owner)}});
    }
  }
  std::string dir = base::path::Join(opt_.root, "deployments");
  if (auto s = base::file::MkdirAll(dir, 0700); !s) {
    opt_.log->Error("cannot record deployed components", {{"err", s.error()}});
    return;
  }
  // Written atomically with mode 0600 in a 0700 folder; failures are logged, not returned, so a
  // deployment's result does not depend on saving.
  if (auto s = base::file::WriteFileAtomic(base::path::Join(dir, "state.json"), doc.dump(2), 0600); !s)
    opt_.log->Error("cannot record deployed components", {{"err", s.error()}});
}

std::optional<DeploymentRecord> Kernel::GetDeployment(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = records_.find(id);
  if (it == records_.end()) return std::nullopt;
  DeploymentRecord r = it->second;
  // Records do not need to hold their id; it is filled in from the map key.
  r.id = id;
  return r;
}

std::vector<DeploymentRecord> Kernel::ListDeployments() const {
  std::lock_guard lock(mu_);
  std::vector<DeploymentRecord> out;
  for (const auto& id : record_order_) {
    // at() relies on every id in record_order_ being in records_, which Submit keeps by erasing
    // from both together.
    DeploymentRecord r = records_.at(id);
    r.id = id;
    out.push_back(r);
  }
  return out;
}

base::Result<ComponentDetails> Kernel::Details(const std::string& name) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(name);
  if (it == entries_.end()) return base::Err(base::Sprintf("component %v is not deployed", name));
  const Entry& e = it->second;
  ComponentDetails d;
  d.name = name;
  d.version = e.version;
  if (e.component) {
    d.state = StateName(e.component->state());
    d.configuration = e.component->configuration();
  } else {
    // Built-in entries have no component; their state is builtin_state and their configuration is
    // an empty JSON object.
    d.state = e.builtin_state;
    d.configuration = "{}";
  }
  return d;
}

std::vector<ComponentDetails> Kernel::List() const {
  std::vector<std::string> names;
  {
    std::lock_guard lock(mu_);
    for (const auto& [name, e] : entries_) names.push_back(name);
  }
  std::vector<ComponentDetails> out;
  // Names are copied under the lock, and Details locks again for each; a component removed in
  // between is silently left out.
  for (const auto& n : names)
    if (auto d = Details(n)) out.push_back(*d);
  return out;
}

std::optional<std::string> Kernel::ComponentForToken(const std::string& token) const {
  // An empty token never matches, even if a component's token is empty.
  if (token.empty()) return std::nullopt;
  std::lock_guard lock(mu_);
  for (const auto& [name, e] : entries_)
    if (e.component && base::ConstantTimeEquals(e.component->token(), token)) return name;
  return std::nullopt;
}

base::Status Kernel::Restart(const std::string& name) {
  std::lock_guard apply(apply_mu_);
  Component* c = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return base::Err(base::Sprintf("component %v is not deployed", name));
    c = it->second.component.get();
  }
  // Built-in entries have no component, so a restart of them succeeds without doing anything.
  if (!c) return base::Ok();  // built-in components have nothing to restart
  opt_.log->Info("restarting component", {{"component", name}});
  // Stop then Start on the same instance. Holding apply_mu_ keeps Apply and RemoveOne from
  // replacing or destroying it while c is in use.
  c->Stop();
  return c->Start();
}

base::Status Kernel::StopComponent(const std::string& name) {
  std::lock_guard apply(apply_mu_);
  Component* c = nullptr;
  {
    std::lock_guard lock(mu_);
    auto it = entries_.find(name);
    if (it == entries_.end()) return base::Err(base::Sprintf("component %v is not deployed", name));
    c = it->second.component.get();
  }
  // Unlike Restart, stopping a built-in entry is an error.
  if (!c) return base::Err(base::Sprintf("component %v is part of the runtime and cannot be stopped", name));
  opt_.log->Info("stopping component on request", {{"component", name}});
  c->Stop();
  return base::Ok();
}

}  // namespace standin
