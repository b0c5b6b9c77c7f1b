/*
 * Runs the bash scripts found under VETRA_TESTENV_DIR, passing a verb ("start" or "stop") and a
 * work folder. Stdout is discarded and stderr is kept as the script's explanation. Start creates a
 * temporary folder, runs "start", and reads KEY=VALUE lines from the env file in that folder.
 * Service's destructor runs "stop", and Start also runs "stop" itself on any failure after the
 * folder exists.
 */
#include "vetra/connect/testenv/testenv.h"

#include <stdlib.h>

#include <thread>

#include "base/file.h"
#include "base/strings.h"
#include "platform/process.h"

namespace connectable::testenv {

namespace {

base::Result<std::string> RunScript(const std::string& script, const std::string& verb, const std::string& dir) {
  platform::ProcessOptions o;
  o.program = "bash";
  o.args = {std::string(VETRA_TESTENV_DIR) + "/" + script, verb, dir};
  o.stdout_mode = platform::Stdio::kNull;
  auto p = platform::StartProcess(o);
  if (!p) return std::unexpected(p.error());
  std::string err;
  char buf[4096];
  // Stderr is drained before calling Wait, so the script cannot block on a full stderr pipe. A
  // read error ends the loop just as end of input does.
  for (;;) {
    auto n = (*p)->Stderr()->Read(buf, sizeof buf);
    if (!n || *n == 0) break;
    err.append(buf, *n);
  }
  auto st = (*p)->Wait();
  if (!st) return std::unexpected(st.error());
  if (!st->Success()) return base::Err(script + " " + verb + " failed (" + st->String() + "): " + base::TrimSpace(err));
  return err;
}

}  // namespace

bool ServicesRequired() {
  const char* v = std::getenv("VETRA_REQUIRE_SERVICES");
  return v && std::string(v) == "1";
}

std::string TempDir(const std::string& prefix) {
  std::string tmpl = "/tmp/" + prefix + "XXXXXX";
  // mkdtemp overwrites the XXXXXX in place, so tmpl becomes the created path. On failure it
  // returns "", which Start and TempFolder treat as no folder.
  if (!mkdtemp(tmpl.data())) return "";
  return tmpl;
}

TempFolder::~TempFolder() {
  if (!path_.empty()) (void)base::file::RemoveAll(path_);
}

Service::~Service() { (void)RunScript(script_, "stop", dir_); }

std::string Service::Get(const std::string& key) const {
  auto it = env_.find(key);
  return it == env_.end() ? "" : it->second;
}

base::Result<std::unique_ptr<Service>> Start(const std::string& script) {
  std::string dir = TempDir("vt");
  if (dir.empty()) return base::Err("cannot create a temporary folder");
  auto run = RunScript(script, "start", dir);
  if (!run) {
    (void)RunScript(script, "stop", dir);
    return std::unexpected(run.error());
  }
  auto text = base::file::ReadFile(dir + "/env");
  if (!text) {
    (void)RunScript(script, "stop", dir);
    return std::unexpected(text.error());
  }
  std::unique_ptr<Service> s(new Service());
  s->script_ = script;
  s->dir_ = dir;
  // Only lines that split into exactly two parts are stored, so blank lines are skipped, and a
  // later line with the same key overwrites an earlier one.
  for (const auto& line : base::Split(*text, "\n")) {
    auto kv = base::SplitN2(line, "=");
    if (kv.size() == 2) s->env_[kv[0]] = kv[1];
  }
  return s;
}

}  // namespace connectable::testenv
