/*
 * Tests the qualification report: a golden comparison with the signature blanked, checking the
 * signature with the openssl tool and the build key, suite-dependent elements, the LTS flag,
 * signing and padding errors, and the time format. The fixture builds one CohortReportData per
 * test. It writes reports into a temporary folder, reads them back, and captures the log in a
 * memory sink.
 */
#include "vetra/report/cohort.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include <nlohmann/json.hpp>
#include <re2/re2.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/process.h"
#include "vetra/report/report_test_util.h"
#include "vetra/report/signature.h"

namespace report {
namespace {

using namespace std::chrono_literals;
using testing::T0;

class CohortTest : public ::testing::Test {
 protected:
  // UTC makes FormatRFC3339Local print "Z", so the golden file and the time strings do not depend
  // on the machine's zone.
  static void SetUpTestSuite() {
    setenv("TZ", "UTC", 1);
    tzset();
  }

  void SetUp() override {
    sink_ = std::make_shared<base::log::MemorySink>();
    log_ = std::make_shared<base::log::Logger>("test_manager.log", sink_, base::log::Level::kDebug);
  }

  // The start time has a nine-digit fraction and the end time a 500 ms one, so both branches of
  // FormatRFC3339Nano reach the output. The pool has one ssh device so that an execution method is
  // present.
  CohortReportData Data(const std::string& suiteId, nlohmann::json userData) {
    CohortReportData d;
    d.JUnitResult.Name = suiteId + " results";
    d.JUnitResult.Time = 5;
    d.JUnitResult.Tests = 1;
    JUnitTestGroupResult g;
    g.Name = "G";
    g.Tests = 1;
    JUnitTestCaseResult c;
    c.ClassName = suiteId + " G";
    c.Name = "t";
    c.Time = 2;
    g.TestCases.push_back(c);
    d.JUnitResult.Groups.push_back(g);
    d.Product.Name = "Edge Runtime";
    d.Product.Version = "2.5.1";
    d.Product.ProductFeatures = ProductFeatures{{{"mqtt", "supported", "required"}, {"ml", "not-supported", "optional"}}};
    d.StartTime = T0() + 123456789ns;
    d.EndTime = T0() + 65s + 500ms;
    d.Pool.Id = "pool1";
    d.Pool.Sku = "SKU-1";
    d.Pool.Features = {{"arch", "x86_64", "", "", {}}, {"fw", "", "1.2", "0.9", {}}};
    device::Device dev;
    dev.Connectivity.Protocol = "ssh";
    d.Pool.Devices.push_back(dev);
    d.Suite.Id = suiteId;
    d.Suite.Version = "1.0.0";
    d.ExecutionId = "exec-1";
    d.BuildVersion = {"4", "1", "0"};
    d.UserData = std::make_shared<nlohmann::json>(std::move(userData));
    d.OSName = "linux";
    d.KeyName = "3f1c0d6e-2a5b-4c7d-9e8f-0a1b2c3d4e5f";
    return d;
  }

  // Goes through WriteCohortReport so the real signing path is exercised. A failed read returns ""
  // and fails the later matches.
  std::string Write(const CohortReport& r, const SigningKey& key) {
    const std::string file = base::path::Join(tmp_.path(), "nimbusiotvetra_report.xml");
    auto s = WriteCohortReport(r, file, key, *log_);
    EXPECT_TRUE(s) << (s ? "" : s.error().message());
    return base::file::ReadFile(file).value_or("");
  }

  static std::string SignatureOf(const std::string& text) {
    std::string sig;
    // The signature must be 128 lowercase hex characters: a 32-character IV followed by 96
    // characters of ciphertext.
    EXPECT_TRUE(RE2::PartialMatch(text, "<signature>([0-9a-f]{128})</signature>", &sig)) << text;
    return sig;
  }

  // Decrypts hex ciphertext with the openssl tool (no padding removal) and returns the raw bytes.
  std::string OpensslDecrypt(const std::string& keyHex, const std::string& ivHex, const std::string& cipher) {
    const std::string in = base::path::Join(tmp_.path(), "cipher.bin");
    const std::string out = base::path::Join(tmp_.path(), "plain.bin");
    EXPECT_TRUE(base::file::WriteFile(in, cipher));
    platform::ProcessOptions o;
    o.program = "openssl";
    // With -nopad openssl keeps the PKCS7 padding bytes, so the test can compare them too.
    o.args = {"enc", "-d", "-aes-256-cbc", "-nopad", "-K", keyHex, "-iv", ivHex, "-in", in, "-out", out};
    o.stdout_mode = platform::Stdio::kNull;
    o.stderr_mode = platform::Stdio::kNull;
    auto p = platform::StartProcess(o);
    EXPECT_TRUE(p) << (p ? "" : p.error().message());
    if (!p) return "";
    auto status = (*p)->Wait();
    EXPECT_TRUE(status && status->Success());
    return base::file::ReadFile(out).value_or("");
  }

  testing::TempDir tmp_;
  std::shared_ptr<base::log::MemorySink> sink_;
  std::shared_ptr<base::log::Logger> log_;
};

const nlohmann::json kTkqUserData = {
    {"sdkConfiguration", {{"name", "TinySDK"}, {"version", "3.2"}}},
    {"buildTool", {{"name", "cmake"}, {"version", "3.25"}}},
    {"flashTool", {{"name", "flasher"}, {"version", "1.0"}}},
};

// Signatures differ from one write to the next, so only the blanked text is compared with the
// golden file.
TEST_F(CohortTest, ReportMatchesGoldenWithSignatureBlanked) {
  auto r = NewCohortReport(Data("TKQ", kTkqUserData), *log_);
  ASSERT_TRUE(r) << r.error().message();
  std::string text = Write(*r, BuildSigningKey());
  std::string blanked = base::ReplaceAll(text, SignatureOf(text), "");
  testing::ExpectGolden("cohort_report.xml", blanked);
}

TEST_F(CohortTest, SignatureVerifiesWithOpensslAndTheBuildKey) {
  auto r = NewCohortReport(Data("FLQ", nullptr), *log_);
  ASSERT_TRUE(r);
  const SigningKey& key = BuildSigningKey();
  // 64 hex characters are 32 bytes, the AES-256 key size that SignReport requires.
  ASSERT_EQ(key.hexKey.size(), 64u);
  ASSERT_EQ(key.name.size(), 36u);

  std::string first = Write(*r, key);
  std::string sig = SignatureOf(first);
  ASSERT_EQ(sig.size(), 128u);
  EXPECT_TRUE(base::Contains(first, "<keyname>" + r->KeyName + "</keyname>"));
  // Blanking must leave an empty signature element. That is the exact text WriteCohortReport
  // signed.
  std::string blanked = base::ReplaceAll(first, sig, "");
  ASSERT_TRUE(base::Contains(blanked, "<signature></signature>"));

  // After the 32-character IV come 96 hex characters, which decode to 48 bytes.
  auto cipher = base::HexDecode(sig.substr(32));
  ASSERT_TRUE(cipher);
  ASSERT_EQ(cipher->size(), 48u);
  std::string plain = OpensslDecrypt(key.hexKey, sig.substr(0, 32), *cipher);
  // The 32-byte SHA-256 digest is a whole number of 16-byte blocks, so PKCS7 adds a full block of
  // sixteen 0x10 bytes, making 48 in all.
  EXPECT_EQ(plain, base::Sha256(blanked) + std::string(16, '\x10'));

  // Same content, another vector: another signature over the same digest.
  std::string second = Write(*r, key);
  std::string sig2 = SignatureOf(second);
  // Each write uses a fresh IV, so the signatures differ while the decrypted digest stays the
  // same.
  EXPECT_NE(sig, sig2);
  EXPECT_EQ(base::ReplaceAll(second, sig2, ""), blanked);
  auto cipher2 = base::HexDecode(sig2.substr(32));
  ASSERT_TRUE(cipher2);
  EXPECT_EQ(OpensslDecrypt(key.hexKey, sig2.substr(0, 32), *cipher2), plain);
}

TEST_F(CohortTest, SuiteSpecificParts) {
  // Only TKQ runs carry SDK and tools; an empty SDK name reads N/A for both.
  auto flq = NewCohortReport(Data("FLQ", kTkqUserData), *log_);
  ASSERT_TRUE(flq);
  std::string text = EncodeCohortReport(*flq);
  for (const char* absent : {"<sdk>", "<buildtool", "<flashtool", "<lts>"}) {
    EXPECT_FALSE(base::Contains(text, absent)) << absent;
  }
  EXPECT_TRUE(base::Contains(text, "<executionMethod>ssh</executionMethod>"));

  nlohmann::json ud = kTkqUserData;
  ud["sdkConfiguration"]["name"] = "";
  auto na = NewCohortReport(Data("TKQ", ud), *log_);
  ASSERT_TRUE(na);
  // The three tabs show the sdk children nested three levels deep in the writer's output.
  EXPECT_TRUE(base::Contains(EncodeCohortReport(*na), "<sdk>\n\t\t\t<name>N/A</name>\n\t\t\t<version>N/A</version>"));

  // A non-string tool name makes the lookup fail, which aborts the whole report with the
  // development-environment error.
  ud["buildTool"]["name"] = nlohmann::json::object({{"nested", 1}});
  auto bad = NewCohortReport(Data("TKQ", ud), *log_);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(),
            "unable to generate Cohort report due to an error determining the development environment");

  // A pool without devices still gives a report.
  auto d = Data("FLQ", nullptr);
  d.Pool.Devices.clear();
  auto empty = NewCohortReport(d, *log_);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(base::Contains(EncodeCohortReport(*empty), "<executionMethod></executionMethod>"));
  EXPECT_TRUE(base::Contains(sink_->Text(), "No device configured in device pool pool1"));
}

TEST_F(CohortTest, LtsFlagFollowsTheManifestInTheSourceFolder) {
  const std::string src = base::path::Join(tmp_.path(), "src");
  ASSERT_TRUE(base::file::MkdirAll(src));
  // The user data has no build or flash tool paths, and the report is still built. The source
  // folder starts empty, so LTS is false rather than unset.
  auto d = Data("TKQ", {{"sourcePath", src}, {"sdkConfiguration", {{"name", "s"}, {"version", "1"}}}});
  d.Product.Name = "Tinykern";
  auto without = NewCohortReport(d, *log_);
  ASSERT_TRUE(without);
  EXPECT_EQ(without->Product.LTS, std::optional<bool>(false));
  // The mixed-case name still matches because IsLts lowercases entry names.
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(src, "Manifest.YML"), "x"));
  auto with = NewCohortReport(d, *log_);
  ASSERT_TRUE(with);
  EXPECT_EQ(with->Product.LTS, std::optional<bool>(true));
  EXPECT_TRUE(base::Contains(EncodeCohortReport(*with), "<lts>true</lts>"));
}

TEST(SignatureTest, KeyAndPaddingErrors) {
  EXPECT_EQ(SignReport("x", {"zz", "n"}).error().message(), "couldn't decode key to hex ");
  EXPECT_EQ(SignReport("x", {"00ff", "n"}).error().message(), "key length should be 32 byte (256 bit)");
  EXPECT_EQ(Pkcs7Pad("", 16).error().message(), "invalid PKCS7 data (empty or not padded)");
  EXPECT_EQ(Pkcs7Pad("abc", 0).error().message(), "invalid blocksize");
  // Three bytes at block size 4 need one pad byte of value 1. Data already a multiple of the block
  // size gets a whole extra block.
  EXPECT_EQ(*Pkcs7Pad("abc", 4), std::string("abc\x01", 4));
  EXPECT_EQ(*Pkcs7Pad(std::string(32, 'a'), 16), std::string(32, 'a') + std::string(16, '\x10'));
}

TEST(FormatRFC3339NanoTest, TrimsTrailingZerosOfTheFraction) {
  setenv("TZ", "UTC", 1);
  tzset();
  EXPECT_EQ(FormatRFC3339Nano(T0()), "2023-11-14T22:13:20Z");
  EXPECT_EQ(FormatRFC3339Nano(T0() + 500ms), "2023-11-14T22:13:20.5Z");
  EXPECT_EQ(FormatRFC3339Nano(T0() + 123456789ns), "2023-11-14T22:13:20.123456789Z");
}

}  // namespace
}  // namespace report
