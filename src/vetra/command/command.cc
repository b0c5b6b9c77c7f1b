/*
 * Carries out one parsed vetra command: Run pings a metric named after the command, then
 * dispatches by name to a handler. The version, listing and history handlers print to standard
 * output and end every path through Finish. Finish puts the exit code on the shutdown queue, 0 on
 * success and 1 on failure, and hands back the status. run-suite, cleanup and debug-test-suite go
 * to functions that receive the queue themselves. When the flags are empty, suite and group
 * selection fall back to the latest suite or the only group.
 */
#include "vetra/command/command.h"

#include <algorithm>
#include <iostream>

#include "base/format.h"
#include "base/log.h"
#include "base/time.h"
#include "nimbus/credentials.h"
#include "platform/osdetect.h"
#include "vetra/command/debug_suite.h"
#include "vetra/command/history.h"
#include "vetra/command/listing.h"
#include "vetra/command/run_suite.h"
#include "vetra/command/service_manager.h"
#include "vetra/config/build_settings.h"
#include "vetra/config/config.h"
#include "vetra/metrics/metric.h"
#include "vetra/releases/product_info.h"
#include "vetra/releases/products_table.h"
#include "vetra/releases/suite_service.h"
#include "vetra/releases/update_check.h"
#include "vetra/store/execution_history.h"
#include "vetra/suite/suite_manager.h"

namespace command {

Command::Command(std::string executionId, cli::ParsedCommand parsed, ServiceManager* services)
    : executionId_(std::move(executionId)), parsed_(std::move(parsed)), services_(services) {}

// Puts the exit code before returning, so a waiter on ShutdownQueue() is released however the
// handler ended; status defaults to Ok for the success path.
base::Status Command::Finish(int code, base::Status status) {
  shutdown_.Put(code);
  return status;
}

base::Status Command::Run() {
  // The ping comes before dispatch, so an unknown name is counted too.
  metrics::Ping(*services_->Metrics(), cli::PingMetricFor(parsed_.name));
  const std::string& name = parsed_.name;
  if (name == "version") return RunVersion();
  if (name == "run-suite") return RunSuite(executionId_, parsed_, *services_, shutdown_);
  // cleanup reuses the run-suite path with cleanupOnly set.
  if (name == "cleanup") return RunSuite(executionId_, parsed_, *services_, shutdown_, /*cleanupOnly=*/true);
  if (name == "list-supported-products") return RunListSupportedProducts();
  if (name == "debug-test-suite") return DebugTestSuite(executionId_, parsed_, *services_, shutdown_);
  if (name == "list-suites") return RunListSuites();
  if (name == "list-groups") return RunListGroups();
  if (name == "list-test-cases") return RunListTestCases();
  if (name == "list-executions") return RunListExecutions();
  // A name with no handler here exits with 1.
  return Finish(1, base::Err(base::Sprintf("command %s is not available in this build", name)));
}

base::Status Command::RunVersion() {
  std::cout << base::Sprintf("%s Version: %s", config::kProductName, services_->Config()->BuildVersion.String())
            << std::endl;
  auto manager = services_->SuiteManagerInstance();
  if (!manager) return Finish(1, base::Err(manager.error()));
  auto suites = (*manager)->ListSuites();
  // Orders suites by ascending Version; stable_sort keeps the ListSuites order among equal
  // versions.
  std::stable_sort(suites.begin(), suites.end(),
                   [](const suite::Suite& a, const suite::Suite& b) { return a.Version < b.Version; });
  for (const auto& s : suites) std::cout << base::Sprintf("Test suite version %s for %s ", s.Version, s.Title) << "\n";
  std::cout.flush();
  return Finish(0);
}

base::Status Command::RunListSupportedProducts() {
  const config::Config& cfg = *services_->Config();
  auto info = releases::GetSuiteInfo(cfg.TestPath);
  if (!info) {
    // A not-found suite-info error prints a fixed message about the products the command applies
    // to, while other errors print their own message; both exit with 1.
    if (info.error().Is(base::ErrorKind::kNotFound))
      std::cout << "This command is only applicable for Vetra for Tinykern and Vetra for Fernleaf products." << std::endl;
    else
      std::cout << info.error().message() << std::endl;
    return Finish(1, base::Err(info.error()));
  }
  // Credentials from the configured auth method and profile are needed before the products
  // supported by this build version, host OS and suite name can be fetched.
  auto creds = nimbus::GetNimbusCredentials(cfg.AuthMethod(), cfg.AuthProfile());
  if (!creds) {
    std::cout << creds.error().message() << std::endl;
    return Finish(1, base::Err(creds.error()));
  }
  std::string version = cfg.BuildVersion.String();
  auto rows = releases::GetSupportedProducts(*creds, version, platform::HostOs(), info->Name);
  if (!rows) {
    std::cout << rows.error().message() << std::endl;
    return Finish(1, base::Err(rows.error()));
  }
  releases::ShowSupportedProductsTable(*rows, version, info->Name);
  return Finish(0);
}

base::Status Command::RunListSuites() {
  auto manager = services_->SuiteManagerInstance();
  if (!manager) return Finish(1, base::Err(manager.error()));
  std::cout << SuitesListing((*manager)->ListSuites()) << std::flush;
  return Finish(0);
}

// An explicit --suite-id is returned unchecked; otherwise LatestSuiteKey decides, and an empty
// result is logged and returned as an error, which the callers turn into exit code 1.
base::Result<std::string> Command::SuiteKeyOrLatest(suite::SuiteManager& manager) {
  std::string key = parsed_.Text("suite-id");
  if (!key.empty()) return key;
  key = suite::LatestSuiteKey(manager);
  if (key.empty()) {
    base::Error e("suite-id not passed");
    base::log::Console()->Error("failed to get suiteId", {{"err", e}});
    return base::Err(e);
  }
  base::log::Console()->Info(base::Sprintf("Using suite: %s", key));
  return key;
}

base::Status Command::RunListGroups() {
  auto manager = services_->SuiteManagerInstance();
  if (!manager) return Finish(1, base::Err(manager.error()));
  auto key = SuiteKeyOrLatest(**manager);
  if (!key) return Finish(1, base::Err(key.error()));
  auto groups = (*manager)->ListGroups(*key);
  if (!groups) {
    base::log::Console()->Error("unable to list groups", {{"suiteId", *key}, {"err", groups.error()}});
    return Finish(1, base::Err(groups.error()));
  }
  std::cout << GroupsListing(*key, *groups) << std::flush;
  return Finish(0);
}

base::Status Command::RunListTestCases() {
  auto manager = services_->SuiteManagerInstance();
  if (!manager) return Finish(1, base::Err(manager.error()));
  auto key = SuiteKeyOrLatest(**manager);
  if (!key) return Finish(1, base::Err(key.error()));
  std::string groupId = parsed_.Text("group-id");
  // Without --group-id, a group is chosen only when the suite has exactly one; zero or several
  // groups give a "group-id not passed" error.
  if (groupId.empty()) {
    auto groups = (*manager)->ListGroups(*key);
    if (!groups) {
      base::log::Console()->Error("unable to list groups", {{"suiteId", *key}, {"err", groups.error()}});
      return Finish(1, base::Err(groups.error()));
    }
    if (groups->size() != 1) {
      base::Error e("group-id not passed");
      base::log::Console()->Error("failed to get groupId", {{"err", e}});
      return Finish(1, base::Err(e));
    }
    groupId = (*groups)[0].Id;
    base::log::Console()->Info(base::Sprintf("Only one group exists, defaulting to group %s", groupId));
  }
  auto cases = (*manager)->ListTestCases(*key, groupId);
  if (!cases) {
    base::log::Console()->Error("unable to list test cases", {{"err", cases.error()}});
    return Finish(1, base::Err(cases.error()));
  }
  std::cout << TestCasesListing(*key, groupId, *cases) << std::flush;
  return Finish(0);
}

base::Status Command::RunListExecutions() {
  // The history store is read from a path relative to the current working directory.
  auto records = store::ListExecutionRecords("../internal/db");
  if (!records) {
    base::log::Console()->Error("unable to read the execution history", {{"err", records.error()}});
    return Finish(1, base::Err(records.error()));
  }
  HistorySettings settings;
  settings.reportPath = services_->Config()->ReportPath;
  settings.nowMs = base::NowMillis();
  auto executions = CollectExecutions(*records, settings);
  // A limit of 0 keeps every execution; with a limit of 5 and 12 executions collected, resize
  // keeps the first 5 in the order CollectExecutions returned.
  if (parsed_.limit > 0 && executions.size() > static_cast<size_t>(parsed_.limit)) executions.resize(parsed_.limit);
  // --json selects JSON output; otherwise the executions print as a table.
  std::cout << (parsed_.Bool("json") ? ExecutionsJson(executions) : ExecutionsTable(executions)) << std::flush;
  return Finish(0);
}

}  // namespace command
