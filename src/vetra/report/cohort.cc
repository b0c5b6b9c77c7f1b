/*
 * Builds the signed qualification report. NewCohortReport copies a finished run's data into a
 * CohortReport and, for the kTinykernSuite suite, reads SDK and tool details from the user-data
 * JSON. EncodeCohortReport turns the record into XML through XmlWriter. WriteCohortReport encodes
 * the report with an empty signature, signs that text, then encodes and writes it again with the
 * signature filled in. FormatRFC3339Nano gives the session's start and end times.
 */
#include "vetra/report/cohort.h"

#include <nlohmann/json.hpp>

#include "base/file.h"
#include "base/format.h"
#include "base/strings.h"
#include "base/time.h"
#include "vetra/config/products.h"
#include "vetra/context/placeholder.h"
#include "vetra/report/xml_writer.h"

namespace report {

std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t) {
  // Flooring, rather than truncating, keeps the remainder non-negative even for times before the
  // epoch.
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  int64_t ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::string s = base::FormatRFC3339Local(secs);
  if (ns == 0) return s;
  // Adding 1e9 and dropping the leading digit zero-pads to nine digits. For example, 500000000 ns
  // prints as "1500000000", becomes "500000000", and the loop below trims it to "5".
  std::string frac = base::Sprintf("%d", ns + 1'000'000'000).substr(1);  // nine digits
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  // The first 19 characters are the date and time up to the seconds. The fraction goes between
  // them and the offset, so "…:20Z" becomes "…:20.5Z".
  return s.substr(0, 19) + "." + frac + s.substr(19);
}

namespace {

constexpr const char* kDevEnvError =
    "unable to generate Cohort report due to an error determining the development environment";

// Without user data every lookup yields an empty string instead of an error. For that reason a TKQ
// run with no user data gets an "N/A" SDK rather than a failure.
base::Result<std::string> UserValue(const nlohmann::json* userData, std::string_view path) {
  if (userData == nullptr) return std::string();
  return placeholder::GetValueFromJsonPath(*userData, path);
}

// True when the product's source folder holds a manifest, which marks a long-term-support release.
base::Result<bool> IsLts(const nlohmann::json* userData) {
  // A lookup or listing error is returned to the caller. NewCohortReport logs it and treats the
  // release as not LTS.
  auto source = UserValue(userData, "$.sourcePath");
  if (!source) return base::Err(source.error());
  auto entries = base::file::ListDir(*source);
  if (!entries) return base::Err(entries.error());
  for (const auto& e : *entries) {
    std::string name = base::ToLower(e.name);
    // The names are lowercased before comparing, so "Manifest.YML" also counts.
    if (name == "manifest.yaml" || name == "manifest.yml") return true;
  }
  return false;
}

}  // namespace

base::Result<CohortReport> NewCohortReport(const CohortReportData& data, base::log::Logger& log) {
  CohortReport r;
  // A JSON null is treated like absent user data, so the later lookups see a null pointer.
  const nlohmann::json* userData = data.UserData && !data.UserData->is_null() ? data.UserData.get() : nullptr;
  const bool tkq = data.Suite.Id == config::kTinykernSuite;

  r.DevEnvironment.OSName = data.OSName;
  // Each of the four tool fields must resolve; any one failing aborts the whole report. The tools
  // are only set for TKQ runs that have user data, so other reports carry no buildtool or
  // flashtool element.
  if (tkq && userData != nullptr) {
    CohortTool build, flash;
    for (auto [path, out] : {std::pair<const char*, std::string*>{"$.buildTool.name", &build.Name},
                             {"$.buildTool.version", &build.Version},
                             {"$.flashTool.name", &flash.Name},
                             {"$.flashTool.version", &flash.Version}}) {
      auto v = UserValue(userData, path);
      if (!v) {
        log.Error(kDevEnvError, {{"error", v.error()}});
        return base::Err(kDevEnvError);
      }
      *out = *v;
    }
    r.DevEnvironment.BuildTool = build;
    r.DevEnvironment.FlashTool = flash;
  }

  r.Product = data.Product;
  if (tkq) {
    auto version = UserValue(userData, "$.sdkConfiguration.version");
    if (!version) {
      const char* msg = "unable to generate Cohort report due to an error retrieving SDK version";
      log.Error(msg, {{"error", version.error()}});
      return base::Err(msg);
    }
    auto name = UserValue(userData, "$.sdkConfiguration.name");
    if (!name) {
      const char* msg = "unable to generate Cohort report due to an error retrieving SDK name";
      log.Error(msg, {{"error", name.error()}});
      return base::Err(msg);
    }
    // An empty SDK name marks both the name and the version as "N/A", whatever the version lookup
    // returned.
    r.Product.SDK = name->empty() ? SDKInfo{"N/A", "N/A"} : SDKInfo{*name, *version};
  }
  // This keys on the product name, not on the suite id. An LTS failure is only logged, and LTS is
  // then false rather than left unset.
  if (r.Product.Name == "Tinykern") {
    auto lts = IsLts(userData);
    if (!lts) log.Error("Unable to determine whether or not this is an LTS qualification: " + lts.error().message());
    r.Product.LTS = lts.value_or(false);
  }

  r.Device.Sku = data.Pool.Sku;
  r.Device.Name = data.Pool.Id;
  r.Device.Features = data.Pool.Features;
  // With no devices the execution method stays empty. The report is still built, with only a
  // warning.
  if (data.Pool.Devices.empty()) {
    log.Warn(base::Sprintf("No device configured in device pool %s", data.Pool.Id));
  } else {
    // Only the first device's protocol is reported, even when the pool has several devices.
    r.Device.ExecutionMethod = data.Pool.Devices.front().Connectivity.Protocol;
  }

  r.Session.TestSession = data.ExecutionId;
  r.Session.StartTime = FormatRFC3339Nano(data.StartTime);
  r.Session.EndTime = FormatRFC3339Nano(data.EndTime);

  // Only major, minor and patch go into the version; anything else in BuildVersion is left out.
  r.VetraVersion = base::Sprintf("%s.%s.%s", data.BuildVersion.Major, data.BuildVersion.Minor, data.BuildVersion.Patch);
  r.TestSuiteVersion = data.Suite.Version;
  r.KeyName = data.KeyName;
  r.Report = data.JUnitResult;
  return r;
}

// Fixed elements are always written, including the device features wrapper when it has no
// features. sdk, product features and lts only appear when they are set. LatestVETRAVersion and
// DownloadUrl only appear when they are non-empty.
std::string EncodeCohortReport(const CohortReport& r) {
  XmlWriter w;
  w.Start("cohortreport");
  w.Leaf("nimbusiotvetraversion", r.VetraVersion);
  w.Leaf("testsuiteversion", r.TestSuiteVersion);
  w.Leaf("signature", r.Signature);
  w.Leaf("keyname", r.KeyName);

  w.Start("session");
  w.Leaf("testsession", r.Session.TestSession);
  w.Leaf("starttime", r.Session.StartTime);
  w.Leaf("endtime", r.Session.EndTime);
  w.End();

  const Product& p = r.Product;
  w.Start("nimbusproduct");
  w.Leaf("name", p.Name);
  w.Leaf("version", p.Version);
  if (p.SDK) {
    w.Start("sdk");
    w.Leaf("name", p.SDK->Name);
    w.Leaf("version", p.SDK->Version);
    w.End();
  }
  if (p.ProductFeatures) {
    w.Start("features");
    for (const auto& f : p.ProductFeatures->Feature) {
      w.Leaf("feature", "", {{"name", f.Name}, {"value", f.Value}, {"type", f.Type}});
    }
    w.End();
  }
  if (p.LTS) w.Leaf("lts", *p.LTS ? "true" : "false");
  if (!p.LatestVETRAVersion.empty()) w.Leaf("LatestVETRAVersion", p.LatestVETRAVersion);
  if (!p.DownloadUrl.empty()) w.Leaf("DownloadUrl", p.DownloadUrl);
  w.End();

  w.Start("device");
  w.Leaf("sku", r.Device.Sku);
  w.Leaf("name", r.Device.Name);
  w.Start("features");
  for (const auto& f : r.Device.Features) {
    w.Leaf("feature", "",
           {{"name", f.Name}, {"value", f.Value, true}, {"version", f.Version, true},
            {"firmwareversion", f.Firmwareversion, true}});
  }
  w.End();
  w.Leaf("executionMethod", r.Device.ExecutionMethod);
  w.End();

  w.Start("devenvironment");
  w.Leaf("os", "", {{"name", r.DevEnvironment.OSName}});
  if (const auto& t = r.DevEnvironment.BuildTool) w.Leaf("buildtool", "", {{"name", t->Name}, {"version", t->Version}});
  if (const auto& t = r.DevEnvironment.FlashTool) w.Leaf("flashtool", "", {{"name", t->Name}, {"version", t->Version}});
  w.End();

  w.Start("report");
  WriteJUnitXml(w, r.Report);
  w.End();
  w.End();
  return w.Take();
}

base::Status WriteCohortReport(CohortReport report, const std::string& file, const SigningKey& key,
                               base::log::Logger& log) {
  // The signed text is the encoding with an empty signature element. A verifier rebuilds it by
  // blanking the signature value in the written file. The report is taken by value, so the
  // caller's copy keeps its signature field.
  report.Signature.clear();
  std::string unsigned_text = EncodeCohortReport(report);
  auto signature = SignReport(unsigned_text, key);
  if (!signature) {
    log.Error("unable to add digital signature to cohort report", {{"error", signature.error()}});
    return base::Err(signature.error());
  }
  report.Signature = *signature;
  // The file that is written is re-encoded with the signature in place. A signing failure returns
  // before anything is written.
  if (auto s = base::file::WriteFileAtomic(file, EncodeCohortReport(report), 0644); !s) {
    log.Error("unable to write cohort report to file", {{"error", s.error()}});
    return s;
  }
  return base::Ok();
}

}  // namespace report
