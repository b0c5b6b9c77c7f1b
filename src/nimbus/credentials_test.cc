#include "nimbus/credentials.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <map>
#include <optional>

#include "base/file.h"
#include "base/path.h"

namespace nimbus {
namespace {

// Sets variables for one test and restores them afterwards.
class EnvGuard {
 public:
  void Set(const std::string& name, const char* value) {
    if (!saved_.count(name)) {
      const char* old = getenv(name.c_str());
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) setenv(name.c_str(), value, 1);
    else unsetenv(name.c_str());
  }
  ~EnvGuard() {
    for (const auto& [k, v] : saved_) {
      if (v) setenv(k.c_str(), v->c_str(), 1);
      else unsetenv(k.c_str());
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

std::string TempDir() {
  char tmpl[] = "/tmp/nimbus-cred-XXXXXX";
  return mkdtemp(tmpl);
}

TEST(Credentials, EnvironmentIsReadOnFirstUseAndKept) {
  EnvGuard env;
  for (const char* n : {"NIMBUS_ACCESS_KEY_ID", "NIMBUS_ACCESS_KEY", "NIMBUS_SECRET_ACCESS_KEY", "NIMBUS_SECRET_KEY",
                        "NIMBUS_SESSION_TOKEN"}) {
    env.Set(n, nullptr);
  }
  auto creds = GetNimbusCredentials("environment", "");
  ASSERT_TRUE(creds);
  auto missing = creds->Get();
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "NIMBUS_ACCESS_KEY_ID or NIMBUS_ACCESS_KEY not found in environment");

  // Alternate names, and an empty token counts as absent.
  env.Set("NIMBUS_ACCESS_KEY", "AK");
  env.Set("NIMBUS_SECRET_KEY", "SK");
  env.Set("NIMBUS_SESSION_TOKEN", "");
  auto v = creds->Get();
  ASSERT_TRUE(v) << v.error().message();
  EXPECT_EQ(v->access_key_id, "AK");
  EXPECT_EQ(v->secret_access_key, "SK");
  EXPECT_EQ(v->session_token, "");

  // The primary names win; the first successful read is kept.
  env.Set("NIMBUS_ACCESS_KEY_ID", "PRIMARY");
  EXPECT_EQ(creds->Get()->access_key_id, "AK");
  EXPECT_EQ(NewEnvCredentials().Get()->access_key_id, "PRIMARY");
}

TEST(Credentials, SharedFileProfiles) {
  std::string dir = TempDir();
  std::string file = base::path::Join(dir, "credentials");
  auto creds = NewSharedCredentials(file, "work");
  // Nothing is read before first use.
  auto absent = creds.Get();
  ASSERT_FALSE(absent);
  EXPECT_NE(absent.error().message().find("failed to load shared credentials file " + file), std::string::npos);

  ASSERT_TRUE(base::file::WriteFile(file,
                                    "# comment\n[default]\nnimbus_access_key_id = DEF\nnimbus_secret_access_key=dsecret\n"
                                    "\n[work]\n  nimbus_access_key_id=WORK  \nnimbus_secret_access_key = w/secret+=\n"
                                    "nimbus_session_token = tok\n[partial]\nnimbus_access_key_id=P\n",
                                    0600));
  auto work = creds.Get();
  ASSERT_TRUE(work) << work.error().message();
  EXPECT_EQ(work->access_key_id, "WORK");
  EXPECT_EQ(work->secret_access_key, "w/secret+=");
  EXPECT_EQ(work->session_token, "tok");
  EXPECT_EQ(NewSharedCredentials(file, "").Get()->access_key_id, "DEF");

  auto nope = NewSharedCredentials(file, "nope").Get();
  ASSERT_FALSE(nope);
  EXPECT_EQ(nope.error().message(), "profile \"nope\" not found in shared credentials file " + file);
  auto partial = NewSharedCredentials(file, "partial").Get();
  ASSERT_FALSE(partial);
  EXPECT_EQ(partial.error().message(), "profile \"partial\" in " + file + " has no nimbus_secret_access_key");

  ASSERT_TRUE(base::file::WriteFile(file, "[work]\nsecret-without-key\n", 0600));
  auto bad = NewSharedCredentials(file, "work").Get();
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message().find("secret-without-key"), std::string::npos) << "a secret leaked into an error";
  EXPECT_TRUE(base::file::RemoveAll(dir));
}

TEST(Credentials, MethodSelection) {
  auto file = GetNimbusCredentials("file", "profile-that-does-not-exist-anywhere");
  ASSERT_TRUE(file);  // the file is not touched yet
  auto err = file->Get();
  ASSERT_FALSE(err);
  auto path = SharedCredentialsPath();
  ASSERT_TRUE(path);
  EXPECT_TRUE(path->ends_with("/.nimbus/credentials"));
  EXPECT_NE(err.error().message().find(*path), std::string::npos);

  for (const char* m : {"", "File", "env", "static"}) {
    auto r = GetNimbusCredentials(m, "default");
    ASSERT_FALSE(r) << m;
    EXPECT_EQ(r.error().message(), "invalid method used to input nimbus credentials");
  }
}

TEST(Credentials, ChainTakesTheFirstSourceThatWorks) {
  EnvGuard env;
  env.Set("NIMBUS_ACCESS_KEY_ID", nullptr);
  env.Set("NIMBUS_ACCESS_KEY", nullptr);
  std::string dir = TempDir();
  std::string file = base::path::Join(dir, "credentials");
  ASSERT_TRUE(base::file::WriteFile(file, "[default]\nnimbus_access_key_id=F\nnimbus_secret_access_key=S\n", 0600));
  struct Wrap : CredentialsProvider {
    explicit Wrap(Credentials c) : c(std::move(c)) {}
    base::Result<CredentialsValue> Retrieve() override { return c.Get(); }
    Credentials c;
  };
  auto chain = NewChainCredentials({std::make_shared<Wrap>(NewEnvCredentials()),
                                    std::make_shared<Wrap>(NewSharedCredentials(file, ""))});
  EXPECT_EQ(chain.Get()->access_key_id, "F");
  auto none = NewChainCredentials({std::make_shared<Wrap>(NewEnvCredentials())}).Get();
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "no valid nimbus credentials found: [NIMBUS_ACCESS_KEY_ID or NIMBUS_ACCESS_KEY not found in environment]");
  EXPECT_TRUE(base::file::RemoveAll(dir));
}

}  // namespace
}  // namespace nimbus
