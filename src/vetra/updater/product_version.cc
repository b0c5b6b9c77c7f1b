/*
 * Finds the suite's probe program and runs it to learn the product version. GetProductVersion
 * lists <VetraRootPath>/tests/<suiteId>_<suiteVersion>/suite and picks a non-folder entry whose
 * name starts with "vetraprobe", preferring one that names the host OS. It chooses the arguments
 * by suite kind and hands off to RunForOutput. RunForOutput collects standard output on a reader
 * thread while the calling thread waits with a timeout. The trimmed output is the version.
 */
#include "vetra/updater/product_version.h"

#include <thread>
#include <vector>

#include "base/file.h"
#include "base/format.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "platform/osdetect.h"
#include "platform/process.h"
#include "platform/thread.h"
#include "vetra/config/products.h"
#include "vetra/releases/update_check.h"

namespace updater {

namespace {

// Starts `program` in `dir` with stdout piped and stderr discarded, and returns everything it
// printed. `out` fills as the output arrives, so a caller still has the partial output when an
// error is returned.
base::Result<std::string> RunForOutput(const std::string& program, const std::vector<std::string>& args,
                                       const std::string& dir, std::chrono::nanoseconds timeout, std::string& out) {
  platform::ProcessOptions o;
  o.program = program;
  o.args = args;
  o.dir = dir;
  o.stdout_mode = platform::Stdio::kPipe;
  o.stderr_mode = platform::Stdio::kNull;
  auto proc = platform::StartProcess(o);
  if (!proc) return base::Err(proc.error());
  // Draining the pipe on its own thread keeps a probe that prints a lot from blocking on a full
  // pipe while WaitFor waits. The lambda captures proc and out by reference, which stays valid
  // because the thread is joined before the function returns.
  auto reader = platform::StartThread("probe-reader", [&] {
    char buf[4096];
    // The loop ends on a failed read (an empty Result) or on a read of zero bytes, the end of the
    // stream.
    while (auto n = (*proc)->Stdout()->Read(buf, sizeof buf)) {
      if (*n == 0) break;
      out.append(buf, *n);
    }
  });
  bool ended = (*proc)->WaitFor(timeout);
  if (!ended) (void)(*proc)->Kill();
  // Wait is called after Kill too, so the ended process is collected before the reader is joined.
  auto status = (*proc)->Wait();
  reader.join();
  if (!status) return base::Err(status.error());
  // The timeout is checked before the exit status, so a killed probe fails with the timeout
  // message rather than with its kill status.
  if (!ended) return base::Err(base::Sprintf("%s did not finish within %s", program, base::DurationString(timeout)));
  // An exit status that carries an error becomes this call's error. Only a clean end returns the
  // output.
  if (auto s = status->AsError(); !s) return base::Err(s.error());
  return out;
}

class probeReader : public ProductVersionReader {
 public:
  explicit probeReader(ProbeSettings s) : s_(std::move(s)) {}

  base::Result<std::string> GetProductVersion(const std::string& suiteId, const std::string& suiteVersion,
                                              const std::string& poolId, const std::string& userDataFile,
                                              const config::Config& config) override {
    const std::string dir =
        base::path::Join(config.VetraRootPath, "tests", suiteId + "_" + suiteVersion, "suite");
    auto entries = base::file::ListDir(dir);
    std::string probe;
    // "win", "linux" or "mac": what a probe built for this host carries in its name.
    const std::string os = platform::ShortOsName(s_.hostOs.empty() ? platform::HostOs() : s_.hostOs);
    if (entries) {
      // The first probe found is kept as a fallback, and a later one whose name contains the OS
      // short name replaces it. Example: with entries vetraprobe-mac then vetraprobe-linux on a
      // Linux host, vetraprobe-linux is picked. With an empty os, the first probe stays.
      for (const auto& e : *entries) {
        if (e.is_dir || !base::HasPrefix(e.name, "vetraprobe")) continue;
        // The name, not the whole path: an installation folder may contain "win" by chance.
        if (probe.empty() || (!os.empty() && base::Contains(e.name, os))) probe = base::path::Join(dir, e.name);
      }
    }
    // Both an unreadable folder and a folder without a probe end here, with kind kUnsupported and
    // the text kProductNotSupported.
    if (probe.empty()) return base::Err(base::ErrorKind::kUnsupported, kProductNotSupported);

    std::vector<std::string> args;
    // Suite kinds are matched by substring of suiteId, in this order, so an id that matches the
    // first check never reaches the second.
    if (base::Contains(suiteId, config::kFernleafSuite)) {
      args = {"-device-configfile", config.ConfigFiles.Device, "-pool-id", poolId};
    } else if (base::Contains(suiteId, config::kTinykernSuite) || base::Contains(suiteId, config::kFernleafV2Suite)) {
      // The user-data file name is resolved under <VetraRootPath>/configs. The device file path is
      // taken from the loaded configuration as it stands.
      args = {"-userdata-configfile", base::path::Join(config.VetraRootPath, "configs", userDataFile)};
    } else {
      return base::Err(base::ErrorKind::kUnsupported, kProductNotSupported);
    }
    std::string out;
    auto r = RunForOutput(probe, args, dir, s_.timeout, out);
    if (!r) {
      // The probe's partial output is logged at debug level only, to help explain the failure.
      base::log::Console()->Debug(base::Sprintf("Message from parsing product version: %v", out));
      return base::Err(r.error());
    }
    // Surrounding whitespace, such as a trailing newline, is dropped, and output that is only
    // whitespace counts as a failure.
    std::string version = base::TrimSpace(*r);
    if (version.empty()) return base::Err("parsing product version retuned empty string");
    return version;
  }

 private:
  ProbeSettings s_;
};

}  // namespace

std::shared_ptr<ProductVersionReader> NewProductVersionReader(ProbeSettings settings) {
  return std::make_shared<probeReader>(std::move(settings));
}

}  // namespace updater
