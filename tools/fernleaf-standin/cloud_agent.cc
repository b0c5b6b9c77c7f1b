/*
 * Runs a background loop that polls the cloud through DeviceApi, turns each new set of cloud
 * deployments into a single staged kernel deployment, and reports component states back. Start
 * spawns the thread running Loop, and each pass calls PollOnce. PollOnce registers once with
 * Hello, fetches the deployments and, when their ids changed, calls Apply. Apply stages every
 * component's recipe and artifacts, or a function's code, submits the deployment to the kernel,
 * and blocks until the kernel's callback reports the outcome. stop_, guarded by mu_, ends both the
 * wait in Loop and the wait in Apply.
 */
#include "cloud_agent.h"

#include <set>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/queue.h"
#include "base/strings.h"
#include "flit_function.h"
#include "nucleus_config.h"
#include "recipe.h"
#include "thread_util.h"

namespace standin {

CloudAgent::CloudAgent(CloudAgentOptions options, Kernel& kernel, std::unique_ptr<DeviceApi> api)
    : opt_(std::move(options)), kernel_(kernel), api_(std::move(api)) {}

CloudAgent::~CloudAgent() { Stop(); }

void CloudAgent::Start() {
  thread_ = StartGuardedThread(opt_.log, "cloud agent", [this] { Loop(); });
}

// stop_ is set under the lock before notifying, so the loop cannot miss the wake-up between its
// check and its wait. The joinable check lets the destructor call Stop again after an earlier
// Stop.
void CloudAgent::Stop() {
  {
    std::lock_guard lock(mu_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
}

void CloudAgent::Loop() {
  while (true) {
    PollOnce();
    std::unique_lock lock(mu_);
    // PollOnce runs at once on start, then once per poll_interval. wait_for returns true as soon
    // as stop_ is set, which ends the thread without another poll.
    if (cv_.wait_for(lock, opt_.poll_interval, [&] { return stop_; })) return;
  }
}

void CloudAgent::PollOnce() {
  // No deployments are read until Hello succeeds, and a failed Hello is retried on the next pass.
  // Hello's boolean result only chooses the log text.
  if (!registered_) {
    auto first = api_->Hello(opt_.runtime_version);
    if (!first) {
      opt_.log->Warn("cannot reach the cloud", {{"err", first.error()}});
      return;
    }
    registered_ = true;
    opt_.log->Info(*first ? "core device registered" : "core device connected");
  }
  auto deployments = api_->GetDeployments();
  if (!deployments) {
    opt_.log->Warn("cannot read the deployments", {{"err", deployments.error()}});
    return;
  }
  std::string key;
  // The change key is the ids in the order the cloud lists them, each followed by ';', so ids a
  // and b give "a;b;". A change of status or contents under the same ids does not trigger Apply.
  for (const auto& d : *deployments) key += d.id + ";";
  if (key == applied_key_) {
    // Nothing new: keep the cloud informed while a deployment waits for its components.
    for (const auto& d : *deployments)
      if (d.status == "ACTIVE") ReportStates(d, "", "");
    return;
  }
  // The key is recorded before Apply runs, so a failed apply is not retried until the set of ids
  // changes.
  applied_key_ = key;
  std::string apply_id = "cloud-" + base::NewUuidV4();
  opt_.log->Info("cloud deployments changed", {{"deployments", key}});
  base::Status s = Apply(*deployments, apply_id);
  // Only ACTIVE deployments are reported. After a failed apply, each ACTIVE one gets FAILED with
  // the same message, since they were all applied together.
  for (const auto& d : *deployments) {
    if (d.status != "ACTIVE") continue;
    if (s) {
      ReportStates(d, "", "");
    } else {
      ReportStates(d, "FAILED", s.error().message());
    }
  }
}

base::Status CloudAgent::Apply(const std::vector<CloudDeployment>& deployments, const std::string& apply_id) {
  // Components of all the deployments go into one kernel deployment under apply_id, sharing one
  // staging directory.
  std::string staging = kernel_.store().StagingDir(apply_id);
  Deployment kd;
  kd.id = apply_id;
  kd.source = DeploymentSource::kCloud;
  kd.staged = true;
  std::set<std::string> seen;
  // Credentials are fetched at most once per Apply, and only when the first artifact download
  // needs them.
  TemporaryCredentials credentials;
  bool have_credentials = false;
  // The device's own deployment comes first and wins over its groups'.
  for (const auto& d : deployments) {
    for (const auto& c : d.components) {
      // A name already seen is skipped entirely, so a later deployment's version of that component
      // is neither staged nor listed.
      if (!seen.insert(c.name).second) continue;
      if (c.flit) {
        if (auto s = StageFunctionComponent(staging, d.id, c); !s) {
          // Any staging failure drops the whole staging directory and abandons the apply, with the
          // error wrapped in the component's name.
          kernel_.store().DropStaging(apply_id);
          return base::Err(s.error().Wrap(c.name));
        }
      } else if (c.name != kNucleusComponent && c.name != kCliComponent) {
        if (auto s = StageComponent(staging, c, &credentials, &have_credentials); !s) {
          kernel_.store().DropStaging(apply_id);
          return base::Err(s.error().Wrap(c.name));
        }
      }
      kd.components.push_back({c.name, c.version});
    }
  }
  // The queue is held through a shared_ptr copied into the callback, so it stays valid if the
  // kernel reports after Apply has already returned because of a stop.
  auto done = std::make_shared<base::BlockingQueue<DeploymentRecord>>();
  kd.done = [done](const DeploymentRecord& r) { done->Put(r); };
  kernel_.Submit(std::move(kd));
  while (true) {
    // The queue is polled every 200 ms so that a Stop is noticed while the kernel is still
    // working. Any status other than SUCCEEDED becomes an error carrying the record's message.
    if (auto r = done->TakeFor(std::chrono::milliseconds(200))) {
      if (r->status == "SUCCEEDED") return base::Ok();
      return base::Err(r->message);
    }
    std::lock_guard lock(mu_);
    if (stop_) return base::Err("the runtime is stopping");
  }
}

base::Status CloudAgent::StageComponent(const std::string& staging, const CloudComponent& c,
                                        TemporaryCredentials* credentials, bool* have_credentials) {
  if (c.recipe.empty()) return base::Err("the cloud sent no recipe");
  auto recipe = ParseRecipe(c.recipe);
  if (!recipe) return base::Err(recipe.error());
  // The recipe must be for exactly the name and version the cloud listed for this component.
  if (recipe->name != c.name || recipe->version != c.version)
    return base::Err(base::Sprintf("the recipe is of %v %v, not %v", recipe->name, recipe->version, c.version));
  if (auto s = kernel_.store().StageRecipe(staging, c.name, c.version, c.recipe); !s) return s;
  std::string dir = PackageStore::StagedArtifactsDir(staging, c.name, c.version);
  for (const auto& a : c.artifacts) {
    std::string file = base::path::Base(a.key);
    // Only the last element of the object key becomes the file name. Refusing "." and ".." keeps
    // the written file directly inside the component's artifact directory.
    if (file.empty() || file == "." || file == ".." || file == "/")
      return base::Err(base::Sprintf("artifact %v has no usable file name", a.uri));
    if (!*have_credentials) {
      auto creds = api_->GetCredentials(opt_.role_alias);
      if (!creds)
        return base::Err(base::Sprintf("cannot get credentials through the role alias %v: %v", opt_.role_alias,
                                       creds.error()));
      *credentials = *creds;
      *have_credentials = true;
    }
    auto data = api_->GetObject(*credentials, a.bucket, a.key);
    if (!data) return base::Err(base::Sprintf("cannot download %v: %v", a.uri, data.error()));
    // Nothing downloaded runs unchecked when the recipe gives a digest.
    const RecipeArtifact* declared = nullptr;
    // The loop does not stop at a match, so if the recipe lists the same uri twice, the last entry
    // decides.
    for (const auto& ra : recipe->artifacts)
      if (ra.uri == a.uri) declared = &ra;
    if (declared && !declared->digest.empty()) {
      if (declared->algorithm != "SHA-256")
        return base::Err(base::Sprintf("artifact %v: digest algorithm %v is not supported", a.uri, declared->algorithm));
      // The declared digest is compared as the Base64 text of the raw SHA-256. Without a declared
      // digest, the file is still written, and the warning logs its hex SHA-256.
      if (base::Base64Encode(base::Sha256(*data)) != declared->digest)
        return base::Err(base::Sprintf("artifact %v does not match its digest", a.uri));
    } else {
      opt_.log->Warn("artifact has no digest to check", {{"artifact", a.uri}, {"sha256", base::Sha256Hex(*data)}});
    }
    if (auto s = base::file::MkdirAll(dir, 0755); !s) return s;
    if (auto s = base::file::WriteFile(base::path::Join(dir, file), *data, 0644); !s) return s;
    opt_.log->Info("artifact downloaded", {{"artifact", a.uri}, {"bytes", static_cast<int64_t>(data->size())}});
  }
  return base::Ok();
}

base::Status CloudAgent::StageFunctionComponent(const std::string& staging, const std::string& deployment_id,
                                                const CloudComponent& c) {
  // Code is fetched by deployment id and component name. Its hex SHA-256 must equal code_sha256,
  // ignoring letter case, before anything is staged.
  auto code = api_->GetFunctionCode(deployment_id, c.name);
  if (!code) return base::Err(base::Sprintf("cannot fetch the function's code: %v", code.error()));
  // Nothing downloaded runs unchecked.
  if (!base::EqualFold(base::Sha256Hex(code->zip), code->code_sha256))
    return base::Err(base::Sprintf("the code of function %v does not match its digest", code->function_name));
  auto manifest = MakeFlitManifest(c.name, c.version, code->function_name, code->version, code->handler, code->runtime,
                           c.flit->parameters_json);
  if (!manifest) return base::Err(manifest.error());
  // The recipe is generated from the manifest. The code zip and the manifest JSON then go into the
  // staged artifact directory under kFlitCodeFile and kFlitManifestFile.
  if (auto s = kernel_.store().StageRecipe(staging, c.name, c.version, FlitRecipe(*manifest)); !s) return s;
  std::string dir = PackageStore::StagedArtifactsDir(staging, c.name, c.version);
  if (auto s = base::file::MkdirAll(dir, 0755); !s) return s;
  if (auto s = base::file::WriteFile(base::path::Join(dir, kFlitCodeFile), code->zip, 0644); !s) return s;
  if (auto s = base::file::WriteFile(base::path::Join(dir, kFlitManifestFile), FlitManifestJson(*manifest), 0644); !s) return s;
  opt_.log->Info("function code fetched", {{"component", c.name},
                                           {"function", manifest->function_name},
                                           {"functionVersion", manifest->function_version},
                                           {"bytes", static_cast<int64_t>(code->zip.size())}});
  return base::Ok();
}

void CloudAgent::ReportStates(const CloudDeployment& d, const std::string& status, const std::string& message) {
  std::vector<ComponentReport> reports;
  for (const auto& c : d.components) {
    ComponentReport r;
    r.name = c.name;
    r.version = c.version;
    auto details = kernel_.Details(c.name);
    // A component whose installed version matches reports the kernel's state. Otherwise it is NEW,
    // or BROKEN with the failure message when status is FAILED. The periodic reports pass an empty
    // status.
    if (details && details->version == c.version) {
      r.state = details->state;
    } else {
      r.state = status == "FAILED" ? "BROKEN" : "NEW";
      if (status == "FAILED") r.message = message;
    }
    reports.push_back(std::move(r));
  }
  auto after = api_->ReportStatus(d.id, status, message, reports);
  // A failed report is only logged; ACTIVE deployments are reported again on the next pass.
  if (!after) {
    opt_.log->Warn("cannot report the deployment's status", {{"deploymentId", d.id}, {"err", after.error()}});
    return;
  }
  opt_.log->Debug("deployment status reported", {{"deploymentId", d.id}, {"status", *after}});
}

}  // namespace standin
