#include "nimbus/credentials.h"

#include <mutex>
#include <optional>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "nimbus/env.h"

namespace nimbus {

struct Credentials::State {
  std::shared_ptr<CredentialsProvider> provider;
  std::mutex mu;
  std::optional<CredentialsValue> value;
};

Credentials::Credentials(std::shared_ptr<CredentialsProvider> provider) : state_(std::make_shared<State>()) {
  state_->provider = std::move(provider);
}

base::Result<CredentialsValue> Credentials::Get() const {
  if (!state_ || !state_->provider) return base::Err("no nimbus credentials were configured");
  std::lock_guard lock(state_->mu);
  if (state_->value) return *state_->value;
  auto v = state_->provider->Retrieve();
  if (v) state_->value = *v;
  return v;
}

namespace {

class StaticProvider : public CredentialsProvider {
 public:
  explicit StaticProvider(CredentialsValue v) : v_(std::move(v)) {}
  base::Result<CredentialsValue> Retrieve() override {
    if (v_.access_key_id.empty() || v_.secret_access_key.empty()) {
      return base::Err("static credentials are empty");
    }
    return v_;
  }

 private:
  CredentialsValue v_;
};

std::string FirstSet(std::initializer_list<const char*> names) {
  for (const char* n : names) {
    if (auto v = GetEnv(n); v && !v->empty()) return *v;
  }
  return "";
}

class EnvProvider : public CredentialsProvider {
 public:
  base::Result<CredentialsValue> Retrieve() override {
    CredentialsValue v;
    v.access_key_id = FirstSet({"NIMBUS_ACCESS_KEY_ID", "NIMBUS_ACCESS_KEY"});
    v.secret_access_key = FirstSet({"NIMBUS_SECRET_ACCESS_KEY", "NIMBUS_SECRET_KEY"});
    v.session_token = FirstSet({"NIMBUS_SESSION_TOKEN"});
    if (v.access_key_id.empty()) {
      return base::Err("NIMBUS_ACCESS_KEY_ID or NIMBUS_ACCESS_KEY not found in environment");
    }
    if (v.secret_access_key.empty()) {
      return base::Err("NIMBUS_SECRET_ACCESS_KEY or NIMBUS_SECRET_KEY not found in environment");
    }
    return v;
  }
};

class SharedFileProvider : public CredentialsProvider {
 public:
  SharedFileProvider(std::string path, std::string profile)
      : path_(std::move(path)), profile_(profile.empty() ? "default" : std::move(profile)) {}

  base::Result<CredentialsValue> Retrieve() override {
    auto text = base::file::ReadFile(path_);
    if (!text) {
      return base::Err(base::Sprintf("failed to load shared credentials file %s: %v", path_, text.error()));
    }
    bool in_profile = false, found = false;
    CredentialsValue v;
    int line_no = 0;
    for (const std::string& raw : base::Split(*text, "\n")) {
      ++line_no;
      std::string line = base::TrimSpace(raw);
      if (line.empty() || line[0] == '#' || line[0] == ';') continue;
      if (line.front() == '[') {
        if (line.back() != ']') {
          return base::Err(base::Sprintf("shared credentials file %s: line %d: unclosed section", path_, line_no));
        }
        in_profile = base::TrimSpace(line.substr(1, line.size() - 2)) == profile_;
        found = found || in_profile;
        continue;
      }
      if (!in_profile) continue;
      size_t eq = line.find('=');
      if (eq == std::string::npos) {
        // Never echo the line: it may hold a secret.
        return base::Err(base::Sprintf("shared credentials file %s: line %d: expected key = value", path_, line_no));
      }
      std::string key = base::ToLower(base::TrimSpace(line.substr(0, eq)));
      std::string value = base::TrimSpace(line.substr(eq + 1));
      if (key == "nimbus_access_key_id") v.access_key_id = value;
      else if (key == "nimbus_secret_access_key") v.secret_access_key = value;
      else if (key == "nimbus_session_token") v.session_token = value;
    }
    if (!found) {
      return base::Err(base::Sprintf("profile %q not found in shared credentials file %s", profile_, path_));
    }
    if (v.access_key_id.empty()) {
      return base::Err(base::Sprintf("profile %q in %s has no nimbus_access_key_id", profile_, path_));
    }
    if (v.secret_access_key.empty()) {
      return base::Err(base::Sprintf("profile %q in %s has no nimbus_secret_access_key", profile_, path_));
    }
    return v;
  }

 private:
  std::string path_;
  std::string profile_;
};

class ChainProvider : public CredentialsProvider {
 public:
  explicit ChainProvider(std::vector<std::shared_ptr<CredentialsProvider>> providers)
      : providers_(std::move(providers)) {}
  base::Result<CredentialsValue> Retrieve() override {
    std::vector<std::string> failures;
    for (const auto& p : providers_) {
      auto v = p->Retrieve();
      if (v) return v;
      failures.push_back(v.error().message());
    }
    return base::Err(base::Sprintf("no valid nimbus credentials found: [%s]", base::Join(failures, ", ")));
  }

 private:
  std::vector<std::shared_ptr<CredentialsProvider>> providers_;
};

}  // namespace

Credentials NewStaticCredentials(std::string access_key_id, std::string secret_access_key, std::string session_token) {
  return Credentials(std::make_shared<StaticProvider>(
      CredentialsValue{std::move(access_key_id), std::move(secret_access_key), std::move(session_token)}));
}

Credentials NewEnvCredentials() { return Credentials(std::make_shared<EnvProvider>()); }

Credentials NewSharedCredentials(std::string path, std::string profile) {
  return Credentials(std::make_shared<SharedFileProvider>(std::move(path), std::move(profile)));
}

Credentials NewChainCredentials(std::vector<std::shared_ptr<CredentialsProvider>> providers) {
  return Credentials(std::make_shared<ChainProvider>(std::move(providers)));
}

base::Result<std::string> SharedCredentialsPath() {
  auto home = HomeDir();
  if (!home) return base::Err(home.error());
  return base::path::Join(*home, ".nimbus/credentials");
}

base::Result<Credentials> DefaultCredentialChain() {
  auto path = SharedCredentialsPath();
  if (!path) return base::Err(path.error());
  std::string profile = GetEnv("NIMBUS_PROFILE").value_or("");
  return NewChainCredentials({std::make_shared<EnvProvider>(), std::make_shared<SharedFileProvider>(*path, profile)});
}

base::Result<Credentials> GetNimbusCredentials(const std::string& method, const std::string& profile) {
  if (method == "file") {
    auto path = SharedCredentialsPath();
    if (!path) return base::Err(path.error());
    return NewSharedCredentials(*path, profile);
  }
  if (method == "environment") return NewEnvCredentials();
  return base::Err("invalid method used to input nimbus credentials");
}

}  // namespace nimbus
