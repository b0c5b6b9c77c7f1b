// fernleaf-nucleus: the runtime itself, started by the Java launcher (lib/Fernleaf.jar).
// From a distribution outside the root it installs itself there first; then, unless told
// not to start, it runs until SIGTERM or SIGINT and stops its components on the way out.
//
//   fernleaf-nucleus --root R [--log-store FILE|CONSOLE] [--log-level L] --
//       [--nimbus-region X] [-u user:group] [--start true|false]
#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <iostream>
#include <memory>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "cloud_agent.h"
#include "component_ipc.h"
#include "control.h"
#include "http_device_api.h"
#include "installer.h"
#include "ipc.h"
#include "kernel.h"
#include "message_broker.h"
#include "nucleus_config.h"
#include "os_posix.h"

namespace standin {
namespace {

// Command-line settings: log_store and log_level end up upper-cased, root ends up absolute, and
// start defaults to true so a fresh install goes on to run.
struct Args {
  std::string root;
  std::string log_store = "FILE";
  std::string log_level = "INFO";
  std::string region;
  std::string posix_user;
  bool start = true;
};

constexpr const char* kUsage =
    "usage: fernleaf-nucleus --root R [--log-store FILE|CONSOLE] [--log-level L] -- "
    "[--nimbus-region X] [-u user:group] [--start true|false]";

// Walks argv once. An option takes its value after "=" or from the next argument, and every option
// needs one. For example, "--start=FALSE" splits into "--start" and "FALSE", which is lower-cased
// to "false", so start becomes false. Any unknown option or missing value fails the whole parse.
base::Result<Args> ParseArgs(int argc, char** argv) {
  Args a;
  // Once the first "--" is seen, --root, --log-store and --log-level count as unknown options; the
  // others are accepted on either side.
  bool program_args = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--") {
      program_args = true;
      continue;
    }
    std::string value;
    // Advancing i here keeps the loop from reading the value again as an option.
    auto need = [&]() -> base::Status {
      if (i + 1 >= argc) return base::Err(base::Sprintf("%v needs a value", arg));
      value = argv[++i];
      return base::Ok();
    };
    // Only "--" options are split at "="; "-u=alice" instead takes the next argument as its value
    // and is then rejected as unknown.
    if (auto eq = arg.find('='); base::HasPrefix(arg, "--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
    } else if (auto s = need(); !s) {
      return base::Err(s.error());
    }
    if (!program_args && arg == "--root") {
      a.root = value;
    } else if (!program_args && arg == "--log-store") {
      a.log_store = base::ToUpper(value);
    } else if (!program_args && arg == "--log-level") {
      a.log_level = base::ToUpper(value);
    } else if (arg == "--nimbus-region") {
      a.region = value;
    } else if (arg == "-u" || arg == "--component-default-user") {
      a.posix_user = value;
    } else if (arg == "--start") {
      std::string v = base::ToLower(value);
      if (v != "true" && v != "false") return base::Err(base::Sprintf("--start takes true or false, not %q", value));
      a.start = v == "true";
    } else {
      return base::Err(base::Sprintf("unknown option %v", arg));
    }
  }
  // Checked after the loop, so --root may appear anywhere before "--".
  if (a.root.empty()) return base::Err("no root folder: start the runtime with -Droot=<folder>");
  // Made absolute so that every path later joined onto root holds whatever the working folder.
  auto abs = base::path::Abs(a.root);
  if (!abs) return base::Err(abs.error());
  a.root = *abs;
  // Checked after upper-casing, so "console" is accepted as CONSOLE.
  if (a.log_store != "FILE" && a.log_store != "CONSOLE")
    return base::Err(base::Sprintf("log store %q is neither FILE nor CONSOLE", a.log_store));
  return a;
}

// Names no branch matches fall back to INFO instead of failing, so "VERBOSE" gives kInfo.
base::log::Level ParseLevel(const std::string& s) {
  using L = base::log::Level;
  if (s == "TRACE") return L::kTrace;
  if (s == "DEBUG") return L::kDebug;
  if (s == "WARN" || s == "WARNING") return L::kWarning;
  if (s == "ERROR") return L::kError;
  return L::kInfo;
}

base::Result<std::shared_ptr<base::log::Logger>> OpenLog(const Args& a) {
  std::shared_ptr<base::log::Sink> sink;
  if (a.log_store == "CONSOLE") {
    sink = base::log::StderrSink();
  } else {
    std::string dir = base::path::Join(a.root, "logs");
    if (auto s = base::file::MkdirAll(dir, 0755); !s) return base::Err(s.error());
    std::string path = base::path::Join(dir, "fernleaf.log");
    // O_APPEND keeps earlier runs' lines, O_NOFOLLOW makes open fail when the log path is a
    // symbolic link, and O_CLOEXEC keeps the descriptor out of spawned components.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) return base::Err(base::Sprintf("open %v: %v", path, std::strerror(errno)));
    sink = base::log::FdSink(fd);
  }
  return base::log::CreateTextLogger("fernleaf.log", sink, ParseLevel(a.log_level));
}

// One runtime per root: the lock is held for the life of the process.
base::Status LockRoot(const std::string& root) {
  std::string dir = base::path::Join(root, "ipc");
  if (auto s = base::file::MkdirAll(dir, 0700); !s) return s;
  std::string path = base::path::Join(dir, "nucleus.lock");
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return base::Err(base::Sprintf("open %v: %v", path, std::strerror(errno)));
  // LOCK_NB makes a second runtime on the same root fail at once instead of waiting.
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0)
    return base::Err(base::Sprintf("another runtime is already running with the root %v", root));
  return base::Ok();
}

// Checks, locks, loads config and version, builds the cloud clients, starts messaging, the kernel,
// the control socket and the cloud agent in that order, then blocks until a signal and stops them.
int Run(const Args& a, base::log::Logger& log, std::shared_ptr<base::log::Logger> log_ptr) {
  // Checked first, so a non-root run exits before creating the ipc folder or lock.
  if (::geteuid() != 0) {
    log.Error("the runtime must run as root to start components as their own user");
    return 1;
  }
  if (auto s = LockRoot(a.root); !s) {
    log.Error("cannot start", {{"err", s.error()}});
    return 1;
  }
  std::string config_path = base::path::Join(a.root, "config", "config.yaml");
  auto config = LoadNucleusConfig(config_path);
  if (!config) {
    log.Error("cannot read the configuration", {{"err", config.error()}});
    return 1;
  }
  auto version = ReadDistroVersion(CurrentDistroDir(a.root));
  if (!version) {
    log.Error("cannot read the runtime version", {{"err", version.error()}});
    return 1;
  }
  // The configured user takes precedence; -u is used only when the configuration names none.
  std::string posix_user = config->posix_user.empty() ? a.posix_user : config->posix_user;
  log.Info("runtime starting", {{"version", *version}, {"root", a.root}, {"thingName", config->thing_name},
                               {"posixUser", posix_user}});

  // The cloud identity, if any: the agent and the message relay each get their own client.
  std::unique_ptr<DeviceApi> agent_api, broker_calls, broker_receiver;
  if (!config->HasCloudIdentity()) {
    log.Info("no thing name configured: local deployments only");
  } else {
    // Three separate clients are built from one configuration: one for the agent and two for the
    // broker.
    auto api1 = NewHttpDeviceApi(*config), api2 = NewHttpDeviceApi(*config), api3 = NewHttpDeviceApi(*config);
    if (!api1 || !api2 || !api3) {
      // The runtime stays useful locally when its cloud identity is broken.
      const auto& failed = !api1 ? api1 : !api2 ? api2 : api3;
      log.Error("cannot use the cloud identity; local deployments only", {{"err", failed.error()}});
    } else {
      agent_api = std::move(*api1);
      broker_calls = std::move(*api2);
      broker_receiver = std::move(*api3);
    }
  }

  KernelOptions ko;
  ko.root = a.root;
  ko.nucleus_version = *version;
  ko.thing_name = config->thing_name;
  ko.posix_user = posix_user;
  ko.log = log_ptr;
  // The messaging socket path is set only with cloud clients, matching the broker created below.
  if (agent_api) ko.messaging_socket = ComponentSocketPath(a.root);
  Kernel kernel(ko);
  std::unique_ptr<MessageBroker> broker;
  std::unique_ptr<ComponentIpcServer> messaging;
  if (agent_api) {
    broker = std::make_unique<MessageBroker>(std::move(broker_calls), std::move(broker_receiver), log_ptr);
    messaging = std::make_unique<ComponentIpcServer>(
        log_ptr, *broker, [&kernel](const std::string& token) { return kernel.ComponentForToken(token); });
    // The socket listens before kernel.Start, so it is already open when components start.
    if (auto s = messaging->Listen(ComponentSocketPath(a.root)); !s) {
      log.Error("cannot open the messaging socket", {{"err", s.error()}});
      return 1;
    }
    broker->Start();
  }
  if (auto s = kernel.Start(); !s) {
    log.Error("cannot start the components", {{"err", s.error()}});
    return 1;
  }
  // Each line received on the control socket is handled against the kernel.
  IpcServer control(log_ptr, [&kernel](const std::string& line) { return HandleControlRequest(kernel, line); });
  if (auto s = control.Listen(ControlSocketPath(a.root)); !s) {
    log.Error("cannot open the control socket", {{"err", s.error()}});
    // The kernel is already started at this point, so it is shut down before returning.
    kernel.Shutdown();
    return 1;
  }
  std::unique_ptr<CloudAgent> agent;
  if (agent_api) {
    CloudAgentOptions ao;
    ao.role_alias = config->iot_role_alias;
    ao.runtime_version = *version;
    ao.poll_interval = std::chrono::seconds(config->deployment_polling_seconds);
    ao.log = log_ptr;
    agent = std::make_unique<CloudAgent>(ao, kernel, std::move(agent_api));
    agent->Start();
    log.Info("talking to the cloud", {{"dataEndpoint", config->iot_data_endpoint}});
  }
  log.Info("runtime started");

  // Same set main blocked; sigwait takes one on this thread, so SIGHUP also ends the run.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  int sig = 0;
  // Retries only while sigwait reports an error.
  while (sigwait(&set, &sig) != 0) {
  }
  log.Info("shutting down", {{"signal", sig}});
  // The agent and control socket stop before the kernel, so neither passes it requests while
  // components stop; messaging and the broker close after.
  if (agent) agent->Stop();
  control.Close();
  kernel.Shutdown();
  if (messaging) messaging->Close();
  if (broker) broker->Stop();
  log.Info("runtime stopped");
  return 0;
}

}  // namespace
}  // namespace standin

// Blocks the stop signals, parses arguments, opens the log, installs from this distribution when
// root's current one differs, then runs.
int main(int argc, char** argv) {
  using namespace standin;
  ::umask(022);
  // Blocked before any thread starts, so that only the main thread takes them (sigwait);
  // children get a clean mask.
  sigset_t set;
  sigemptyset(&set);
  for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&set, s);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  ::signal(SIGPIPE, SIG_IGN);

  auto args = ParseArgs(argc, argv);
  if (!args) {
    // Exit code 2 separates bad usage from runtime failures, which exit with 1.
    std::cerr << args.error().message() << "\n" << kUsage << "\n";
    return 2;
  }
  // With SIGTERM blocked, a parent's death arrives through sigwait in Run, giving an orderly
  // shutdown; when the parent is already pid 1 this is skipped.
  if (::getppid() != 1) DieWithParent(SIGTERM);
  auto log = OpenLog(*args);
  if (!log) {
    std::cerr << log.error().message() << "\n";
    return 1;
  }
  std::vector<std::string> given(argv + 1, argv + argc);
  (*log)->Debug("runtime program started", {{"args", base::Join(given, " ")}, {"logLevel", args->log_level}});
  auto exe = base::path::ExecutableDir();
  if (!exe) {
    (*log)->Error("cannot find the distribution", {{"err", exe.error()}});
    return 1;
  }
  // The distribution is the parent of the executable's folder: D/bin gives D.
  std::string distro = base::path::Dir(*exe);
  // Resolving links lets the current-distribution link compare equal to the real folder; failing
  // to resolve counts as not installed.
  auto installed = base::path::EvalSymlinks(CurrentDistroDir(args->root));
  if (!installed || *installed != distro) {
    InstallOptions io;
    io.root = args->root;
    io.distro_dir = distro;
    io.region = args->region;
    io.posix_user = args->posix_user;
    (*log)->Info("installing", {{"root", args->root}, {"from", distro}});
    if (auto s = InstallRuntime(io, **log); !s) {
      (*log)->Error("installation failed", {{"err", s.error()}});
      std::cerr << "installation failed: " << s.error().message() << "\n";
      return 1;
    }
    // --start false stops only after an install; an already installed runtime still runs.
    if (!args->start) {
      (*log)->Info("installed; not starting as asked");
      return 0;
    }
  }
  // The logger is passed both by reference and as the shared pointer the components keep.
  return Run(*args, **log, *log);
}
