/*
 * Checks ParseUserData's trimming and derivation on a good document, and checks that each
 * malformed document fails with the shared prefix.
 */
#include "fernqual/program/user_data.h"

#include <gtest/gtest.h>

namespace fernqual {
namespace {

TEST(ParseUserData, TrimsAndDerives) {
  auto u = ParseUserData(R"({"TempResourcesDirOnDevice": "/home/dut/vetra///",
                             "installationDirRootOnDevice": "/opt/rt/",
                             "FernleafNucleusZip": "/host/nucleus.zip",
                             "FernleafCliVersion": "2.4.0", "Extra": 1})",
                         "/");
  ASSERT_TRUE(u) << u.error().message();
  EXPECT_EQ(u->DutTestResourceDirectory, "/home/dut/vetra");
  EXPECT_EQ(u->ProductInstallRootPath, "/opt/rt");
  EXPECT_EQ(u->HaNucleusZipPath, "/host/nucleus.zip");
  EXPECT_EQ(u->FernleafCliVersion, "2.4.0");
  EXPECT_EQ(u->BusyBoxExePath, "/home/dut/vetra/busybox");
}

TEST(ParseUserData, BadDocuments) {
  // Covers empty text, a non-object, a field of the wrong type and truncated JSON; the unknown
  // "Extra" key above shows that extra keys are not an error.
  for (const char* doc : {"", "[1]", R"({"TempResourcesDirOnDevice": 3})", "{"}) {
    auto u = ParseUserData(doc, "/");
    ASSERT_FALSE(u) << doc;
    EXPECT_EQ(u.error().message().rfind("loading userdata configs failed with error: ", 0), 0u) << u.error().message();
  }
}

}  // namespace
}  // namespace fernqual
