/*
 * Drains a test-case process's standard error on a shared worker and its standard output on the
 * calling thread, returning only once both pipes reach their end. StreamCmdOutput logs each line
 * with the run's fields, feeds an optional OutputCause and sends the crash ping. CollectCmdOutput
 * only concatenates lines for the version check. PrintedTests lives across launches and decides
 * whether a standard-output line carries fields.
 */
#include "vetra/executor/output.h"

#include <functional>
#include <thread>

#include "base/log.h"
#include "base/strings.h"
#include "platform/line_reader.h"
#include "platform/process.h"
#include "platform/panic.h"
#include "vetra/executor/cause.h"
#include "vetra/executor/workers.h"
#include "vetra/metrics/metric.h"

namespace executor {

bool PrintedTests::First(const std::string& testId) {
  base::MutexLock l(mu_);
  // set::insert reports false for an id already present, so only the first call per id returns
  // true.
  return seen_.insert(testId).second;
}

namespace {

// Reads `reader` to its end, handing every line to `onLine`. A failure while handling one
// line is logged and reading goes on: a program whose output is not drained would block.
void ForEachLine(platform::Reader* reader, const std::function<void(const std::string&)>& onLine) {
  if (!reader) return;
  platform::LineReader lines(reader);
  while (auto line = lines.ReadLine()) {
    // Catching per line keeps the loop reading; stopping would leave the pipe unread and could
    // block the program.
    try {
      onLine(*line);
    } catch (...) {
      base::Panic p = platform::CurrentPanic();
      base::log::Console()->Error("Unexpected runtime error", {{"err", p.value}});
    }
  }
}

// Runs `a` on a worker and `b` on this thread; returns when both are done.
void BothStreams(const std::function<void()>& a, const std::function<void()>& b) {
  Done done;
  // `a` is captured by reference, which holds only because done.Wait below keeps this frame alive
  // until `a` finishes.
  SharedWorkers().Run("stdout-reader", [&a, done]() mutable {
    a();
    done.Set();
  });
  b();
  done.Wait();
}

}  // namespace

void StreamCmdOutput(platform::Process& process, const OutputFields& f, PrintedTests& printed,
                     metrics::MetricClient* metricsClient, OutputCause* cause,
                     const std::function<bool()>& limitPassed) {
  auto log = base::log::Console();
  auto note = [&](const std::string& line, bool fromStderr) {
    // limitPassed is asked per line, so each line is marked by whether the soft limit had passed
    // when it arrived.
    if (cause) cause->Add(line, fromStderr, limitPassed && limitPassed());
  };
  auto errors = [&] {
    ForEachLine(process.Stderr(), [&](const std::string& line) {
      log->Error(line, {{"executionId", f.executionId},
                        {"suiteId", f.suiteId},
                        {"groupId", f.groupId},
                        {"testCaseId", f.testCaseId},
                        {"deviceId", f.deviceId}});
      note(line, true);
      if (metricsClient && base::Contains(line, "Test case halted unexpectedly:"))
        metrics::Ping(*metricsClient, "test_case_crashed",
                      {{"groupId", f.groupId}, {"testCaseId", f.testCaseId}, {"error", line}});
    });
  };
  auto output = [&] {
    ForEachLine(process.Stdout(), [&](const std::string& line) {
      // First runs before the || on every line, so the id is marked as printed even when several
      // devices force the fields.
      if (printed.First(f.testCaseId) || f.multipleDevices)
        log->Info(line, {{"groupId", f.groupId}, {"testCaseId", f.testCaseId}, {"deviceId", f.deviceId}});
      else
        log->Info(line);
      note(line, false);
    });
  };
  BothStreams(errors, output);
}

CollectedOutput CollectCmdOutput(platform::Process& process) {
  CollectedOutput c;
  // Lines are appended without separators, so "a" then "b" give "ab".
  BothStreams([&] { ForEachLine(process.Stderr(), [&](const std::string& l) { c.err += l; }); },
              [&] { ForEachLine(process.Stdout(), [&](const std::string& l) { c.out += l; }); });
  return c;
}

}  // namespace executor
