/*
 * Checks endpoint resolution against injected environments: the build values with no overrides,
 * one base URL rewriting every service, and the per-variable transport and parse errors.
 */
#include "nimbus/endpoints.h"

#include <gtest/gtest.h>

#include <map>

namespace nimbus {
namespace {

// Captures the map by value, so the returned lookup owns its data; a name missing from the map
// reads as unset.
EnvLookup Env(std::map<std::string, std::string> vars) {
  return [vars](const std::string& name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  };
}

TEST(Endpoints, BuildSettingsWithoutOverrides) {
  auto e = ResolveEndpoints(Env({}));
  ASSERT_TRUE(e);
  Endpoints b = BuildEndpoints();
  EXPECT_EQ(e->metrics_url, b.metrics_url);
  EXPECT_TRUE(e->metrics_url.starts_with("https://"));
  EXPECT_TRUE(e->metrics_url.ends_with("/prod/metrics"));
  EXPECT_TRUE(e->metrics_fallback_url.ends_with("/prod/metrics"));
  EXPECT_EQ(e->metrics_service, "vetra");
  EXPECT_NE(e->ServicesBase("eu-west-1").find("eu-west-1"), std::string::npos);
  EXPECT_TRUE(e->root_ca_url.starts_with("https://"));
  EXPECT_TRUE(e->root_ca_url.ends_with("/repository/CumuloRootCA1.pem"));
}

TEST(Endpoints, OneBaseUrlForEveryService) {
  auto e = ResolveEndpoints(Env({{"NIMBUS_ENDPOINT_URL", "http://127.0.0.1:18080/"}}));
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ServicesBase("us-west-2"), "http://127.0.0.1:18080");
  // The expected stage depends on the build type, since the stage path is taken from the build's
  // test-suite URI.
  EXPECT_EQ(e->test_suites_base, BuildType() == "dev" ? "http://127.0.0.1:18080/beta" : "http://127.0.0.1:18080/prod");
  EXPECT_EQ(e->metrics_url, "http://127.0.0.1:18080/prod/metrics");
  EXPECT_EQ(e->metrics_fallback_url, "http://127.0.0.1:18080/fallback/prod/metrics");
  EXPECT_EQ(e->root_ca_url, "http://127.0.0.1:18080/repository/CumuloRootCA1.pem");

  // With both set, the fallback variable replaces the "/fallback" path that the base override
  // would derive.
  auto f = ResolveEndpoints(Env({{"NIMBUS_ENDPOINT_URL", "http://127.0.0.1:18080"},
                                 {"NIMBUS_METRICS_FALLBACK_URL", "http://localhost:9"}}));
  ASSERT_TRUE(f);
  EXPECT_EQ(f->metrics_fallback_url, "http://localhost:9/prod/metrics");
}

TEST(Endpoints, PlainHttpOverrideMustBeLoopback) {
  auto e = ResolveEndpoints(Env({{"NIMBUS_ENDPOINT_URL", "http://cloud.example.com"}}));
  ASSERT_FALSE(e);
  EXPECT_TRUE(e.error().message().starts_with("NIMBUS_ENDPOINT_URL: refusing plain http"));
  // Only the fallback variable is set, so its parse error is the one reported.
  auto f = ResolveEndpoints(Env({{"NIMBUS_METRICS_FALLBACK_URL", "not a url"}}));
  ASSERT_FALSE(f);
  EXPECT_TRUE(f.error().message().starts_with("NIMBUS_METRICS_FALLBACK_URL: invalid URL"));
}

}  // namespace
}  // namespace nimbus
