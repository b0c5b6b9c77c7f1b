/*
 * Loads config.json into one process-wide Config guarded by a mutex. InstanceFromPath reads the
 * file, validates and decodes it into a staged copy, clamps the timeout multiplier and adds the
 * version file. It then makes relative paths absolute against the executable folder and only after
 * that publishes the record. Later calls return the same pointer unless a reload is forced, and
 * ResetForTest drops it so the next call loads afresh.
 */
#include "vetra/config/config.h"

#include <mutex>

#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "vetra/assets/assets.h"

namespace config {

namespace bj = base::json;

base::Status DecodeJson(const bj::Json& j, AuthCredentials& c) {
  return bj::ObjectDecoder(j).Field("profile", c.Profile).status();
}
base::Status DecodeJson(const bj::Json& j, Auth& a) {
  return bj::ObjectDecoder(j).Field("method", a.Method).Field("credentials", a.Credentials).status();
}

namespace {

std::mutex g_mu;
std::shared_ptr<Config> g_config;

base::Status Decode(const bj::Json& j, Config& c) {
  bj::ObjectDecoder d(j);
  // The log, server and configFiles sections are decoded only when present, so an absent section
  // keeps the struct defaults, such as 1024 connections.
  if (const bj::Json* log = bj::FindMember(j, "log")) {
    if (auto s = bj::ObjectDecoder(*log).Field("location", c.Log.Location).status(); !s) return s;
  }
  if (const bj::Json* server = bj::FindMember(j, "server")) {
    ServerSettings& v = c.Server;
    auto s = bj::ObjectDecoder(*server)
                 .Field("maxRequestBodyBytes", v.MaxRequestBodyBytes)
                 .Field("maxConnections", v.MaxConnections)
                 .Field("requestReadTimeoutMs", v.RequestReadTimeoutMs)
                 .status();
    if (!s) return s;
    // The check runs after decoding, so a member left out keeps its positive default while an
    // explicit 0 or -1 fails the whole load.
    if (v.MaxRequestBodyBytes < 1 || v.MaxConnections < 1 || v.RequestReadTimeoutMs < 1)
      return base::Err("server.maxRequestBodyBytes, server.maxConnections and server.requestReadTimeoutMs must be positive");
  }
  if (const bj::Json* files = bj::FindMember(j, "configFiles")) {
    auto s = bj::ObjectDecoder(*files).Field("root", c.ConfigFiles.Root).Field("device", c.ConfigFiles.Device).status();
    if (!s) return s;
  }
  // d reads the top-level members last, after the nested sections have been filled.
  return d.Field("testPath", c.TestPath)
      .Field("reportPath", c.ReportPath)
      .Field("certificatePath", c.CertificatePath)
      .Field("auth", c.Auth)
      .Field("nimbusRegion", c.NimbusRegion)
      .Field("timeoutMultiplier", c.TimeoutMultiplier)
      .Field("vetraRootPath", c.VetraRootPath)
      .status();
}

// A relative path is joined to the executable folder and an empty one becomes that folder. With
// executableDir /opt/r/bin, "../tests/" gives /opt/r/tests and "" gives /opt/r/bin.
void MakeAbsolute(std::string& p, const std::string& executableDir) {
  if (base::path::IsAbs(p)) return;
  p = p.empty() ? base::path::Clean(executableDir) : base::path::Join(executableDir, p);
}

}  // namespace

void ResetForTest() {
  std::lock_guard lock(g_mu);
  g_config.reset();
}

base::Result<BuildVersion> ParseBuildVersion(const std::string& text) {
  // Surrounding space is trimmed first, so a trailing newline is accepted. The parts are not
  // checked to be numbers; "4.1.0" with a newline gives 4, 1 and 0, while "4.1" fails.
  auto parts = base::Split(base::TrimSpace(text), ".");
  if (parts.size() != 3) return base::Err("major, minor, and patch versions are not in the version file");
  return BuildVersion{parts[0], parts[1], parts[2]};
}

base::Result<BuildVersion> ReadVersionFile(const std::string& executableDir) {
  auto text = base::file::ReadFile(base::path::Join(executableDir, "../version"));
  if (!text) return base::Err(text.error());
  return ParseBuildVersion(*text);
}

base::Result<std::shared_ptr<Config>> Instance(const std::string& executableDir, bool forceReload) {
  auto abs = base::path::Abs(base::path::Join(executableDir, "../configs/config.json"));
  if (!abs) return base::Err(abs.error());
  return InstanceFromPath(*abs, executableDir, forceReload);
}

base::Result<std::shared_ptr<Config>> InstanceFromPath(const std::string& path, const std::string& executableDir,
                                                       bool forceReload) {
  auto console = base::log::Console();
  if (path.empty()) {
    console->Error("Config JSON file path cannot be empty");
    return base::Err("configPath cannot be empty");
  }
  // The lock is held for the whole load, so concurrent first callers read the file once and the
  // others get the published record.
  std::lock_guard lock(g_mu);
  if (g_config && !forceReload) return g_config;
  if (!base::file::Exists(path)) {
    auto e = base::Errorf("stat %s: no such file or directory", path);
    console->Error("Config JSON file does not exist", {{"err", e}, {"filePath", path}});
    return base::Err(e);
  }
  auto bytes = base::file::ReadFile(path);
  if (!bytes) {
    console->Error("Unable to read config JSON file", {{"err", bytes.error()}, {"filePath", path}});
    return base::Err(bytes.error());
  }
  console->Debug("Loading config information");
  // A forced reload decodes into the shared record so every holder sees the new values;
  // a first load decodes into a fresh one that is published only when complete.
  auto record = (forceReload && g_config) ? g_config : std::make_shared<Config>();
  // Every change goes into staged, so a load that fails at any step leaves the shared record as it
  // was.
  Config staged = *record;
  auto loaded = assets::ValidateAndDecode(assets::Document::kConfig, *bytes,
                                          [&](const bj::Json& j) { return Decode(j, staged); });
  if (!loaded && loaded.error().stage == assets::DocumentStage::kValidate) {
    console->Error("config.json file is not valid", {{"err", loaded.error().error}});
    return base::Err(loaded.error().error);
  }
  if (!loaded) {
    console->Error("Unable to unmarshal config JSON file", {{"err", loaded.error().error}, {"filePath", path}});
    return base::Err(loaded.error().error);
  }
  // An absent or smaller multiplier becomes 1: the default 0 and 0.5 both give 1, while 2.5 stays.
  if (staged.TimeoutMultiplier < 1) staged.TimeoutMultiplier = 1;
  auto version = ReadVersionFile(executableDir);
  if (!version) {
    console->Error("Unable to retrieve Nimbus Vetra version", {{"err", version.error()}});
    return base::Err(version.error());
  }
  staged.BuildVersion = *version;
  for (std::string* p : {&staged.TestPath, &staged.ReportPath, &staged.CertificatePath, &staged.ConfigFiles.Root,
                         &staged.ConfigFiles.Device, &staged.Log.Location})
    MakeAbsolute(*p, executableDir);
  auto root = base::path::Abs(base::path::Join(executableDir, ".."));
  if (!root) {
    console->Error("Unable to retrieve VETRA root path", {{"err", root.error()}});
    return base::Err(root.error());
  }
  // The root always comes from the folder above the executable folder, replacing any root path
  // given in the file.
  staged.VetraRootPath = *root;
  *record = std::move(staged);
  g_config = record;
  return record;
}

}  // namespace config
