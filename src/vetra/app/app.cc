/*
 * Runs the command-line program from start to exit. Main sets up logging and an execution, then
 * runs StartUp under a panic guard to load the configuration, the build version and the command
 * line. It then starts the execution, builds the metrics client with host and version dimensions,
 * and hands the Startup to RunCommand, whose result becomes the exit code. Any exception in that
 * phase becomes a panic report. Afterwards the process end is claimed, metrics are finalized, the
 * execution is stopped, the databases are closed and the process exits.
 */
#include "vetra/app/app.h"

#include <csignal>
#include <iostream>
#include <sstream>
#include <thread>

#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/osdetect.h"
#include "platform/panic.h"
#include "vetra/app/installed_suites.h"
#include "vetra/app/runtime.h"
#include "vetra/cli/command_line.h"
#include "vetra/command/command.h"
#include "vetra/command/service_manager.h"
#include "vetra/config/build_settings.h"
#include "vetra/config/config.h"
#include "vetra/lifecycle/execution.h"
#include "vetra/lifecycle/log_files.h"
#include "vetra/lifecycle/recover_panic.h"
#include "vetra/metrics/metric.h"

namespace app {

namespace log = base::log;
using lifecycle::Execution;

namespace {

// Carries start-up's decisions to the run phase: the loaded configuration, the parsed command if
// one was chosen, whether help was shown, and whether that was because the arguments were
// rejected.
struct Startup {
  std::shared_ptr<config::Config> config;
  std::optional<cli::ParsedCommand> command;
  bool helpShown = false;
  bool rejected = false;
};

// Start-up proper: configuration, version, console level and log files. Fatal errors here
// are panics that RecoverPanic reports (the execution is not started yet).
Startup StartUp(Execution& execution, const std::vector<std::string>& args) {
  Startup s;
  log::SetDefaultLogger(log::StdoutSink());
  auto exeDir = base::path::ExecutableDir();
  if (!exeDir) throw base::Panic::Text(base::Sprintf("there was a problem during initialization (%v)", exeDir.error()));
  auto cfg = config::Instance(*exeDir, false);
  if (!cfg) throw base::Panic::Text(base::Sprintf("there was a problem during initialization (%v)", cfg.error()));
  s.config = *cfg;
  auto version = config::ParseBuildVersion(config::BuildSettings().VetraVersion);
  if (!version)
    throw base::Panic::Text(base::Sprintf("unable to retrieve Nimbus Vetra version (%v)", version.error()));
  s.config->BuildVersion = *version;

  // The parser prints help and usage errors itself; nothing else may print meanwhile.
  auto console = log::Console();
  auto level = console->level();
  // Console output is raised to fatal-only while the parser prints, then the earlier level is
  // restored right after.
  console->SetLevel(log::Level::kFatal);
  auto outcome = cli::ResolveCommandFromCliOrPrintHelp(args, ListSupportedProductsDescription(*s.config), std::cout,
                                                       std::cerr);
  console->SetLevel(level);
  s.command = outcome.command;
  // No command means the parser printed help or a usage error, and an error in the outcome marks
  // the usage-error case.
  s.helpShown = !outcome.command.has_value();
  s.rejected = outcome.error.has_value();
  std::string name = s.command ? s.command->name : "";
  // The logged argument list gets a leading program name, as a real argv would.
  std::vector<std::string> argv = {"vetra"};
  argv.insert(argv.end(), args.begin(), args.end());
  // The console level for the log files depends on the command name, which is empty when no
  // command was chosen.
  lifecycle::CreateExecutionLogFiles(s.config->ReportPath, execution.ID(), cli::ConsoleLevelFor(name), argv);
  return s;
}

// Help, rejection, or the selected command; returns the exit code.
int RunCommand(const Startup& s, Execution& execution, command::ServiceManager& services,
               metrics::MetricClient& metricsClient) {
  if (s.helpShown) {
    // Rejected arguments exit with 1 after a cmd_invalid ping, while plain help exits with 0.
    if (s.rejected) {
      metrics::Ping(metricsClient, "cmd_invalid");
      log::GetOrConsole(log::kTestManagerLog)->Error("Unable to start the CLI command");
      return 1;
    }
    metrics::Ping(metricsClient, "cmd_help");
    return 0;
  }
  // If grooming the execution history fails, the error is logged and the command still runs.
  if (log::Console()->level() > log::Level::kWarning) {
    if (auto st = execution.GroomExecutionHistory(metricsClient); !st)
      log::Console()->Error("An error happened while cleaning up the execution history", {{"error", st.error()}});
  }
  command::Command cmd(execution.ID(), *s.command, &services);
  (void)cmd.Run();
  // Run's result is ignored; the exit code is whatever the command's shutdown queue yields.
  return cmd.ShutdownQueue().Take();
}

}  // namespace

void Main(const std::vector<std::string>& args) {
  log::SetBuildTypeLevel(config::IsDevBuild() ? log::Level::kDebug : log::Level::kInfo);
  log::SetDefaultLogger(log::StdoutSink());
  // A fatal log ends the process with code 1 through this handler, so a Fatal call does not
  // return.
  log::SetFatalHandler([](std::string_view) { platform::ExitProcess(1); });

  std::unique_ptr<Execution> execution = NewExecution();
  lifecycle::InstallPanicHandler(execution.get());
  Startup s;
  // StartUp runs under RunGuarded so that its panics are reported for this execution before the
  // execution is started.
  lifecycle::RunGuarded(execution.get(), nullptr, [&] { s = StartUp(*execution, args); });

  int exitCode = 0;
  // A no-op client stands in until the configured client is built, so the Finalize after the try
  // block has a valid client even if an exception came first.
  std::shared_ptr<metrics::MetricClient> metricsClient = std::make_shared<metrics::NoOpMetrics>();
  // Set only after the vetra_start ping, so the catch block finalizes a client that was actually
  // put into use.
  bool metricsArmed = false;
  try {
    if (auto st = execution->Start(); !st) log::Console()->Fatal("Failed to initialize execution", {{"err", st.error()}});

    metricsClient = MakeMetricsClient(*s.config);
    metricsClient->AddDimension("host_os", metrics::DimensionKind::kText, platform::HostOs());
    metricsClient->AddDimension("host_arch", metrics::DimensionKind::kText, platform::HostArch());
    metricsClient->AddDimension("num_cpus", metrics::DimensionKind::kInt,
                                static_cast<int>(std::thread::hardware_concurrency()));
    metricsClient->AddDimension("vetra_version", metrics::DimensionKind::kText, s.config->BuildVersion.String());
    metricsClient->AddDimension("execution_id", metrics::DimensionKind::kText, execution->ID());
    metrics::Ping(*metricsClient, "vetra_start");
    metricsArmed = true;

    ReportInstalledSuites(*s.config, *metricsClient);
    command::ServiceManager services(s.config, metricsClient, execution.get());
    exitCode = RunCommand(s, *execution, services, *metricsClient);
  } catch (...) {
    // The stack trace is taken first in the handler, before any recovery work runs.
    std::string trace = platform::CurrentStackTrace();
    if (metricsArmed) metricsClient->Finalize();
    lifecycle::RecoverPanic(execution.get(), nullptr, trace);
  }

  // The normal end: metrics, then stop and close the stores, then exit. An early exit that
  // has begun meanwhile owns the tear-down; this thread then waits for it to end the process.
  platform::ClaimProcessEnd();
  metricsClient->Finalize();
  // Stopping and closing also run guarded, so a panic during tear-down is still reported.
  lifecycle::RunGuarded(execution.get(), nullptr, [&] {
    execution->Stop(lifecycle::kStateStopped);
    CloseDatabases();
  });
  platform::ExitProcess(exitCode);
}

}  // namespace app
