/*
 * Runs an interactive debug session. It parses and checks the resource selection, port, pool and
 * userdata flags, then builds a context that holds the device, resources, pool, userdata, test
 * data and config as JSON values. It wires a connection store, a static filter and a connection
 * manager to the server, connects the devices, starts listening, and prints the port and secret to
 * set in an IDE. It then blocks until an interrupt, stops the server and disconnects. Each return
 * puts an exit code on the shutdown queue: 1 for a failure before the wait, 0 after it.
 */
#include "vetra/command/debug_suite.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <set>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "vetra/command/run_suite_options.h"
#include "vetra/command/service_manager.h"
#include "vetra/config/config.h"
#include "vetra/connect/filter.h"
#include "vetra/connect/manager.h"
#include "vetra/connect/registry.h"
#include "vetra/connect/store.h"
#include "vetra/context/context.h"
#include "vetra/device/manager.h"
#include "vetra/executor/executor.h"
#include "vetra/lifecycle/signal_handler.h"
#include "vetra/server/server.h"
#include "vetra/server/server_config.h"
#include "vetra/suite/types.h"
#include "vetra/testrun/testrun.h"

namespace command {

namespace log = base::log;
using nlohmann::json;

// Turns "<id>:<name>" flag values into a map from each id to its names, and refuses malformed
// values and any name used twice, even under different ids. For example, "r1:a", "r1:b" gives {r1:
// [a, b]}, while "r1:a", "r2:a" fails on the second value.
base::Result<std::map<std::string, std::vector<std::string>>> ParseResourceSelection(
    const std::vector<std::string>& values) {
  // Both groups need at least one character and the first group is greedy, so "dev:x:y" gives id
  // "dev:x" and name "y", while "x:" and ":y" do not match.
  static const RE2 kPattern("^(.+):(.+)$");
  std::map<std::string, std::vector<std::string>> out;
  std::set<std::string> names;
  for (const auto& v : values) {
    std::string id, name;
    if (!RE2::FullMatch(v, kPattern, &id, &name))
      return base::Err("the resource flag must contain an id and list of names to be given to that id");
    // Names must be unique across the whole selection, not just within one id.
    if (!names.insert(name).second)
      return base::Err(base::Sprintf("cannot use name '%s' for resource with id '%s' because it has already been "
                                     "specified. Please specify only unique names for resources",
                                     name, id));
    // operator[] creates an id's list on first use, so names keep their flag order.
    out[id].push_back(name);
  }
  return out;
}

namespace {

// The devices and resources one debug session uses; dut and pool stay empty unless a pool id was
// given.
struct Session {
  std::optional<device::Device> dut;
  std::optional<device::DevicePool> pool;
  device::Manager::DeviceAndResources info;
  // Each resource id mapped to the names chosen for it, as parsed from the resource flags.
  std::map<std::string, std::vector<std::string>> selection;
};

// Builds the session context: it places the test data paths under the execution directory of the
// results folder, then stores each session value under a fixed key. It fails if the artifacts
// directory cannot be created or if any value cannot be stored.
base::Result<std::shared_ptr<vetracontext::Context>> SessionContext(const Session& s, const std::string& executionId,
                                                                    const config::Config& config,
                                                                    const std::shared_ptr<const json>& userData) {
  std::string exec = base::path::Join(config.ReportPath, executionId);
  suite::TestData td;
  td.SourcePath = base::path::Join(exec, "debug_source_path");
  // Backslashes become forward slashes in the artifacts path only.
  td.TestArtifactsPath = base::ReplaceAll(base::path::Join(exec, "debug_artifacts"), "\\", "/");
  td.LogFilePath = base::path::Join(exec, "logs", "debug.log");
  // Only the artifacts directory is created here; the source path and log file path are just
  // recorded in the test data.
  if (auto st = base::file::MkdirAll(td.TestArtifactsPath, 0777); !st) return base::Err(st.error());
  // Missing credentials are only logged at debug level, and the session goes on without them.
  if (auto creds = executor::GetSuiteCredentialsFromNimbus(config))
    td.NimbusCredentials = *creds;
  else
    log::Console()->Debug("unable to retrieve nimbus credentials", {{"executionId", executionId}, {"err", creds.error()}});

  std::shared_ptr<vetracontext::Context> ctx = vetracontext::NewContext();
  // Without a pool, device and devicePool stay JSON null and resource stays an empty array, so
  // every key is still present in the context.
  json device = nullptr, pool = nullptr, resources = json::array(), testData, cfg;
  if (s.dut) device::ToJson(device, *s.dut);
  if (s.pool) device::ToJson(pool, *s.pool);
  for (const auto& r : s.info.Resources) {
    json rj;
    device::ToJson(rj, *r);
    resources.push_back(std::move(rj));
  }
  suite::ToJson(testData, td);
  testrun::ConfigToJson(cfg, config);
  // The first value the context refuses ends the function with that error; userData becomes JSON
  // null when no file was loaded.
  for (auto& [key, value] : std::vector<std::pair<std::string, json>>{{"device", device},
                                                                    {"resource", resources},
                                                                    {"devicePool", pool},
                                                                    {"userData", userData ? *userData : json()},
                                                                    {"testData", testData},
                                                                    {"config", cfg}})
    if (auto st = ctx->PutValue(key, value); !st) return base::Err(st.error());
  return ctx;
}

// Text listing the devices a test may ask for: the device under test by its id with an empty name,
// then each selected resource id with its names.
std::string DevicesMessage(const Session& s) {
  if (!s.dut && s.selection.empty()) return "No devices or resources are configured for this debug session.";
  std::string msg = "The following devices are available for the test:";
  if (s.dut)
    msg += base::Sprintf("\n\t- The device under test with '%s' as the id and the empty string for the name", s.dut->Id);
  for (const auto& [id, names] : s.selection)
    msg += base::Sprintf("\n\t- A resource device with '%s' as the id and names: %v", id, names);
  return msg;
}

}  // namespace

// Every flag, device and userdata check runs before any context, connection or server is made, so
// a bad flag leaves nothing to tear down.
base::Status DebugTestSuite(const std::string& executionId, const cli::ParsedCommand& flags,
                            ServiceManager& services, base::BlockingQueue<int>& shutdown) {
  auto console = log::Console();
  // Logs the error, puts exit code 1 on the shutdown queue and returns the error, so every early
  // return after this point reports a failure the same way.
  auto fail = [&](const base::Error& e) {
    console->Error(e.message());
    shutdown.Put(1);
    return base::Status(base::Err(e));
  };
  auto devices = services.DeviceManagerInstance();
  // This failure is returned without a console message, but it still signals exit code 1.
  if (!devices) {
    shutdown.Put(1);
    return base::Err(devices.error());
  }
  const config::Config& config = *services.Config();

  Session s;
  auto selection = ParseResourceSelection(flags.List("resource"));
  if (!selection)
    return fail(base::Errorf("failed to parse resource flag arguments: %s. Please see the help option for more "
                             "info/examples on the format",
                             selection.error()));
  s.selection = *selection;
  // Checked after the resources are parsed but before any device, file or connection work.
  if (flags.portValue < 0 || flags.portValue > 65535)
    return fail(base::Errorf("port %d is outside the range 0 to 65535", flags.portValue));

  std::string poolId = flags.Text("pool-id");
  // A pool id selects that pool and makes its first device the device under test; without a pool
  // id, no device under test is set.
  if (!poolId.empty()) {
    auto pool = (*devices)->GetDevicePool(poolId);
    if (!pool) return fail(pool.error());
    s.pool = (*pool)->Pool();
    s.dut = s.pool->Devices.at(0);  // the pool check guarantees one device
  }
  // Called with the pool id even when it is empty.
  auto info = (*devices)->GetDeviceAndResourceInfo(poolId);
  if (!info) return fail(info.error());
  s.info = *info;
  std::vector<std::string> missing;
  // Each selected resource id must match the id of a resource the device manager returned; all
  // unknown ids are collected so that one error names them all.
  for (const auto& [id, names] : s.selection) {
    bool found = false;
    for (const auto& r : s.info.Resources) found = found || r->Id == id;
    if (!found) missing.push_back(id);
  }
  if (!missing.empty()) return fail(base::Errorf("the following global resource ids don't exist: %v", missing));

  // Stays null when no userdata flag is given, and SessionContext then stores JSON null.
  std::shared_ptr<const json> userData;
  if (std::string name = flags.Text("userdata"); !name.empty()) {
    auto loaded = LoadUserData(config, name, nullptr);
    if (!loaded) return fail(base::Errorf("couldn't load userdata file: %s", loaded.error()));
    userData = *loaded;
  }
  auto ctx = SessionContext(s, executionId, config, userData);
  if (!ctx) return fail(base::Errorf("couldn't create context: %s", ctx.error()));

  auto serverLogger = log::GetOrConsole(log::kServerLog);
  connectable::TransportSettings transport;
  transport.knownHostsPath = connectable::KnownHostsPath(config.VetraRootPath);
  std::vector<device::Device> dutList;
  // The store gets either the single device under test or no device, plus every resource the
  // device manager returned.
  if (s.dut) dutList.push_back(*s.dut);
  auto store = connectable::NewStore(dutList, s.info.Resources, connectable::NewTransportRegistry(transport),
                                     serverLogger);
  if (!store) return fail(store.error());
  // The filter limits connections to the id of the device under test (empty when there is none)
  // and to the selected resource ids and names.
  auto filter = connectable::NewStaticFilter(s.dut ? s.dut->Id : "", s.selection);
  if (!filter) return fail(filter.error());
  auto connections = connectable::NewManager(*filter, *store, serverLogger);
  auto server = services.ServerInstance(connections, nullptr, *ctx, serverLogger,
                                        console);
  auto signals = services.SignalHandlerInstance();
  // Devices connect before the server listens, so a connection failure ends the session before any
  // port is opened.
  if (auto st = connections->ConnectToDevices(""); !st) return fail(st.error());
  if (auto st = server->StartListening(static_cast<int>(flags.portValue)); !st) return fail(st.error());

  console->Info(
      "The VETRA server is ready to accept commands. Please note that VETRA in debug mode is not identical to normal "
      "execution:\n\t- Environment and command line arguments set in suite.json/test.json files are not provided to "
      "your test suite. Instead, use your IDE to set these.\n\t- Some APIs behave differently. For example, the test "
      "result reporting API just logs results to the console.\n\t- A single device is chosen from the specified pool "
      "for the entire debug session.\n\t- Resource devices must be manually selected - see the help command for more "
      "info.");
  console->Info("");
  console->Info(DevicesMessage(s));
  console->Info("");
  // The secret goes to the terminal only: the console logger also writes test_manager.log.
  const char* kEnvMessage =
      "Set the following additional environment variables in your IDE before running a test suite:\n\t%s=%d\n\t%s=%s";
  // A logger with the console's name and level but only a stdout sink. The port it prints is read
  // back from the server's config, not taken from the flag.
  base::log::Logger terminal(console->name(), base::log::StdoutSink(), console->level());
  terminal.Info(base::Sprintf(kEnvMessage, "VETRA_SERVER_PORT", server->Config()->ListeningPort(), "VETRA_SECRET",
                              server->Config()->Secret()));
  // The test manager log gets the same message, with placeholder text where the secret would be.
  base::log::GetOrConsole(base::log::kTestManagerLog)
      ->Info(base::Sprintf(kEnvMessage, "VETRA_SERVER_PORT", server->Config()->ListeningPort(), "VETRA_SECRET",
                           "(shown on the console only)"));
  console->Info("");
  console->Info(base::Sprintf("Logs for this debug session will appear in the results folder with execution id: %s.",
                              executionId));
  console->Info("");
  console->Info("VETRA will keep running until you stop it (e.g. through ctrl+c).");

  // Blocks until an interrupt; errors after this point no longer fail the command.
  signals->WaitForInterrupt();
  // A failure to stop listening is only logged, the disconnect result is ignored, and the exit
  // code is 0 either way.
  if (auto st = server->StopListening(); !st) console->Error(st.error().message());
  (void)connections->DisconnectFromDevices("");
  shutdown.Put(0);
  return base::Ok();
}

}  // namespace command
