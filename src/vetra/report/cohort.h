// The qualification ("cohort") report: the record built from a finished qualification run,
// its XML form, and writing it signed to nimbusiotvetra_report.xml.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"
#include "base/log.h"
#include "vetra/config/config.h"
#include "vetra/device/types.h"
#include "vetra/report/junit.h"
#include "vetra/report/product.h"
#include "vetra/report/signature.h"
#include "vetra/suite/types.h"

namespace report {

inline constexpr const char* kCohortReportFileName = "nimbusiotvetra_report.xml";

struct CohortReportData {
  JUnitTestSuiteResult JUnitResult;
  report::Product Product;
  std::chrono::system_clock::time_point StartTime;
  std::chrono::system_clock::time_point EndTime;
  device::DevicePool Pool;
  suite::Suite Suite;
  std::string ExecutionId;
  config::BuildVersion BuildVersion;
  std::shared_ptr<const nlohmann::json> UserData;  // null when there is none
  std::string OSName;
  std::string KeyName;
};

struct CohortTool {
  std::string Name, Version;
};

struct CohortReport {
  std::string VetraVersion;
  std::string TestSuiteVersion;
  std::string Signature;
  std::string KeyName;
  struct {
    std::string TestSession, StartTime, EndTime;
  } Session;
  report::Product Product;
  struct {
    std::string Sku, Name;
    std::vector<device::DevicePoolFeature> Features;
    std::string ExecutionMethod;
  } Device;
  struct {
    std::string OSName;
    std::optional<CohortTool> BuildTool, FlashTool;
  } DevEnvironment;
  JUnitTestSuiteResult Report;
};

base::Result<CohortReport> NewCohortReport(const CohortReportData& data, base::log::Logger& log);

// The file's text; the signature element holds `report.Signature` as it is.
std::string EncodeCohortReport(const CohortReport& report);

// Signs the report (over its text with an empty signature) and writes it (0644).
base::Status WriteCohortReport(CohortReport report, const std::string& file, const SigningKey& key,
                               base::log::Logger& log);

// RFC 3339 with the local offset and as many fractional digits as needed.
std::string FormatRFC3339Nano(std::chrono::system_clock::time_point t);

}  // namespace report
