/*
 * Checks ParseNucleusConfig against the provisioned file layout, a round trip through
 * InitialConfigYaml, and a table of inputs that must be refused with a given piece of error text.
 */
#include "nucleus_config.h"

#include <gtest/gtest.h>

namespace standin {
namespace {

// The file as the qualification suite writes it: document marker, two-space indents, no
// final line break, values unquoted.
constexpr const char* kProvisioned =
    "---\n"
    "system:\n"
    "  rootpath: /opt/fl\n"
    "  thingName: vetra-flv2-test-thing-abc\n"
    "  privateKeyPath: /opt/fl/privKey.key\n"
    "  rootCaPath: /opt/fl/rootCA.pem\n"
    "  certificateFilePath: /opt/fl/thingCert.crt\n"
    "services:\n"
    "  main:\n"
    "    lifecycle: {}\n"
    "  nimbus.fernleaf.Nucleus:\n"
    "    configuration:\n"
    "      nimbusRegion: us-west-2\n"
    "      envStage: prod\n"
    "      iotCredEndpoint: 127.0.0.1:18080\n"
    "      iotDataEndpoint: 127.0.0.1:18080\n"
    "      iotRoleAlias: vetra-flv2-test-role-alias-abc\n"
    "      deploymentPollingFrequencySeconds: 1\n"
    "      runWithDefault:\n"
    "        posixUser: vetra_flc_user:vetra_flc_group";

// Every field the parser knows is set in kProvisioned, so each one is checked here.
TEST(NucleusConfigTest, ReadsTheProvisionedFile) {
  auto c = ParseNucleusConfig(kProvisioned);
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->root_path, "/opt/fl");
  EXPECT_EQ(c->thing_name, "vetra-flv2-test-thing-abc");
  EXPECT_EQ(c->private_key_path, "/opt/fl/privKey.key");
  EXPECT_EQ(c->root_ca_path, "/opt/fl/rootCA.pem");
  EXPECT_EQ(c->certificate_file_path, "/opt/fl/thingCert.crt");
  EXPECT_EQ(c->region, "us-west-2");
  EXPECT_EQ(c->env_stage, "prod");
  EXPECT_EQ(c->iot_cred_endpoint, "127.0.0.1:18080");
  EXPECT_EQ(c->iot_data_endpoint, "127.0.0.1:18080");
  EXPECT_EQ(c->iot_role_alias, "vetra-flv2-test-role-alias-abc");
  EXPECT_EQ(c->deployment_polling_seconds, 1);
  EXPECT_EQ(c->posix_user, "vetra_flc_user:vetra_flc_group");
  EXPECT_TRUE(c->HasCloudIdentity());
}

TEST(NucleusConfigTest, InitialFileRoundTripsWithoutIdentity) {
  // A user name with YAML-special characters must survive the writer.
  auto c = ParseNucleusConfig(InitialConfigYaml("/r t", "eu-1", "u: x:g"));
  ASSERT_TRUE(c) << c.error().message();
  EXPECT_EQ(c->root_path, "/r t");
  EXPECT_EQ(c->region, "eu-1");
  EXPECT_EQ(c->posix_user, "u: x:g");
  // The initial file has no thingName, so no cloud identity, and the polling period keeps its
  // default of 15.
  EXPECT_FALSE(c->HasCloudIdentity());
  EXPECT_EQ(c->deployment_polling_seconds, 15);
}

TEST(NucleusConfigTest, RejectsBadInput) {
  struct Case {
    const char* text;
    const char* error_part;
  } cases[] = {
      {"system: [1, 2]", "system must be a mapping"},
      {"system:\n  thingName: {a: 1}", "system.thingName must be a text value"},
      {"services:\n  nimbus.fernleaf.Nucleus:\n    configuration:\n      deploymentPollingFrequencySeconds: 0",
       "positive whole number"},
      {"services:\n  nimbus.fernleaf.Nucleus:\n    configuration:\n      deploymentPollingFrequencySeconds: 1s",
       "positive whole number"},
      {"system: {a: [}", "not valid YAML"},
      {"- a\n- b", "must be a mapping"},
  };
  // Rows cover a wrong kind at each level, a zero and a non-numeric period, broken YAML and a
  // top-level sequence. Each must fail with a message containing error_part, and the input is
  // printed on failure to tell the cases apart.
  for (const auto& c : cases) {
    auto r = ParseNucleusConfig(c.text);
    ASSERT_FALSE(r) << c.text;
    EXPECT_NE(r.error().message().find(c.error_part), std::string::npos) << r.error().message();
  }
}

}  // namespace
}  // namespace standin
