/*
 * Implements the updater's file and service steps behind TestSuiteUpdateUtilsInterface.
 * DownloadTestSuite checks the suite name and URL, fetches the archive into a fresh temporary
 * folder and verifies an optional SHA-256. It then calls Install, which unpacks into a staging
 * folder inside tests and renames the suite folder into place. GenerateNewConfigFiles copies the
 * files of the configs folder into a new timestamped backup, then regenerates four files from
 * those copies and the new templates. GetLatestVetraInfo asks the suite service over signed
 * requests, and ReloadConfigFiles refreshes the shared configuration record.
 */
#include "vetra/updater/update_utils.h"

#include <re2/re2.h>

#include <cstdlib>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/json.h"
#include "base/log.h"
#include "base/path.h"
#include "base/strings.h"
#include "nimbus/credentials.h"
#include "nimbus/sigv_api.h"
#include "nimbus/url.h"
#include "platform/osdetect.h"
#include "vetra/updater/config_merge.h"
#include "vetra/updater/fs.h"
#include "vetra/updater/suite_archive.h"

namespace updater {

namespace {

constexpr const char* kArchiveName = "tests.tar.gz";
// A fixed prefix lets RemoveStaleStaging find the folders that interrupted installs left behind.
constexpr const char* kStagingPrefix = ".vetra-unpack-";
constexpr int kBackupDirMode = 0700;
constexpr int kBackupFileMode = 0600;  // copies of files that may hold passwords
// The bits for a regenerated file when the file it replaces cannot be stat'ed.
constexpr int kNewConfigMode = 0600;

std::shared_ptr<base::log::Logger> Log() { return base::log::Console(); }

std::string TempRoot() {
  // An unset or empty TMPDIR falls back to /tmp.
  const char* t = std::getenv("TMPDIR");
  return (t && *t) ? t : "/tmp";
}

// A backup folder's name part taken from a stored suite name: one plain path element.
std::string SafeElement(std::string s) {
  // Example: "a/b\c" becomes "a_b_c", and "", "." and ".." become "unknown".
  for (char& c : s)
    if (c == '/' || c == '\\') c = '_';
  if (s.empty() || s == "." || s == "..") return "unknown";
  return s;
}

// Writes the whole file at once (a reader never sees half a configuration) with `mode` exactly.
base::Status WriteConfig(const std::string& path, const std::string& text, int mode) {
  // The Chmod afterwards sets the bits exactly, whatever WriteFileAtomic applied.
  if (auto s = base::file::WriteFileAtomic(path, text, mode); !s) return s;
  return fs::Chmod(path, mode);
}

class TestSuiteUpdaterUtils : public TestSuiteUpdateUtilsInterface {
 public:
  explicit TestSuiteUpdaterUtils(UpdaterSettings s) : s_(std::move(s)) {
    // A default clock is filled in, so MakeBackupDir can always call s_.now.
    if (!s_.now) s_.now = [] { return base::Clock::now(); };
  }

  base::Status DownloadTestSuite(const std::string& suiteName, const std::string& address,
                                 const std::string& sha256) override {
    auto log = Log();
    if (address.empty()) return base::Err("no download URL provided");
    auto bin = BinDir();
    if (!bin) {
      log->Info(bin.error().message());
      return base::Err(bin.error());
    }
    // A name is accepted only if SafeElement leaves it unchanged, so it holds no slash or
    // backslash and is not empty, "." or "..".
    if (SafeElement(suiteName) != suiteName) return base::Err(base::Sprintf("invalid test suite name %q", suiteName));
    auto downloadFailed = [](const base::Error& e) {
      return base::Err(base::Sprintf("latest test suite download failed with error : %v", e));
    };
    auto url = nimbus::ParseUrl(address);
    if (!url) return downloadFailed(url.error());
    // The parsed URL must pass nimbus::CheckTransportSecurity before anything is downloaded.
    if (auto s = nimbus::CheckTransportSecurity(*url); !s) return downloadFailed(s.error());

    auto temp = fs::MakeTempDir(TempRoot(), "vetra-suite-");
    if (!temp) return base::Err(base::Sprintf("failed to create temp directory with error : %v", temp.error()));
    // The temporary folder and everything in it are removed on every return below, success
    // included.
    struct Cleanup {
      std::string dir;
      ~Cleanup() { (void)base::file::RemoveAll(dir); }
    } cleanup{*temp};
    const std::string archive = base::path::Join(*temp, kArchiveName);

    log->Info(base::Sprintf("Downloading latest test suite %v ...", suiteName));
    if (auto s = Fetch(address, archive, sha256); !s) {
      (void)base::file::RemoveAll(archive);
      return downloadFailed(s.error());
    }

    log->Info("Test suite download completed. Extracting the test suite into \"tests\" directory.");
    // The tests folder is a sibling of the bin folder.
    const std::string tests = base::path::Join(*bin, "../tests");
    auto installed = Install(archive, tests, suiteName);
    if (!installed) return base::Err(installed.error());
    log->Info(base::Sprintf("Download and extraction of latest test suite %v completed successfully", suiteName));
    log->Info(base::Sprintf("Latest test suite is available at %v", *installed));
    return base::Ok();
  }

  base::Status GenerateNewConfigFiles(const releases::SuiteConfigFiles& newT,
                                      const releases::SuiteConfigFiles& oldT,
                                      const std::string& previousSuiteName, const std::string& userDataFile,
                                      const std::string& deviceFile) override {
    auto log = Log();
    auto bin = BinDir();
    if (!bin) return base::Err(bin.error());
    // Reduces a configured path to its last element, or to the default when nothing usable is
    // left. Example: "/x/y/device.json" gives "device.json", and "" or "/" gives the fallback.
    auto lastElement = [](const std::string& p, const char* fallback) {
      std::string b = p.empty() ? "" : base::path::Base(p);
      return (b.empty() || b == "." || b == "/") ? std::string(fallback) : b;
    };
    const std::string userData = lastElement(userDataFile, "userdata.json");
    const std::string device = lastElement(deviceFile, "device.json");
    const std::string configs = base::path::Join(*bin, "../configs");

    // The backup is made before any file is regenerated, so a failed copy stops before any
    // configuration is touched.
    auto backup = MakeBackupDir(configs, previousSuiteName);
    if (!backup) return base::Err(backup.error());
    log->Info(base::Sprintf("Backing up current configs from \"%v\" to \"%v\"", configs, *backup));
    auto entries = base::file::ListDir(configs);
    if (!entries) return base::Err(entries.error());
    for (const auto& e : *entries) {
      // Folders, config_backup included, are not backed up.
      if (e.is_dir) continue;
      std::string from = base::path::Join(configs, e.name);
      // StatKind follows links, so a link to a regular file is backed up as its content. Any other
      // entry kind stops the backup.
      if (fs::StatKind(from) != fs::Kind::kRegular) return base::Err(base::Sprintf("%s is not a file", from));
      if (auto s = fs::CopyFile(from, base::path::Join(*backup, e.name), kBackupFileMode); !s) return s;
    }
    log->Info("Config file backup completed");

    // Only the four regenerated files are replaced; every other file the user keeps in the
    // configuration folder (keys, certificates) stays where it is.
    log->Info("Generating new config files using templates downloaded for latest test suite");
    struct Item {
      std::string name, oldTemplate, newTemplate;
    };
    const Item items[] = {{"config.json", oldT.Config, newT.Config},
                          {device, oldT.Device, newT.Device},
                          {"resource.json", oldT.Resource, newT.Resource},
                          {userData, oldT.UserData, newT.UserData}};
    std::string combined;
    // Every item is tried even after one fails, and the errors are joined into one message.
    // Example: "generating config files failed:\n\t<e1>\n\t<e2>".
    for (const Item& it : items) {
      auto s = GenerateConfigFile(base::path::Join(*backup, it.name), it.oldTemplate,
                                  base::path::Join(configs, it.name), it.newTemplate);
      if (s) continue;
      combined = combined.empty() ? base::Sprintf("%v:\n\t%v", "generating config files failed", s.error())
                                  : base::Sprintf("%v\n\t%v", combined, s.error());
    }
    // The joined failures are returned with kind kInvalid.
    if (!combined.empty()) return base::Err(base::ErrorKind::kInvalid, combined);
    return base::Ok();
  }

  base::Result<LatestSuiteInfo> GetLatestVetraInfo(const std::string& vetraVersion, const std::string& productVersion,
                                                   const std::string& suiteId, const std::string& suiteVersion,
                                                   const config::Config& config) override {
    // Hooks in s_ take the place of the real credential and service lookups when they are set.
    auto credentials = s_.credentials ? s_.credentials(config.AuthMethod(), config.AuthProfile())
                                      : nimbus::GetNimbusCredentials(config.AuthMethod(), config.AuthProfile());
    if (!credentials) return base::Err(credentials.error());
    auto service = s_.service ? base::Result<releases::ServiceSettings>(*s_.service)
                              : releases::DefaultServiceSettings();
    if (!service) return base::Err(service.error());
    nimbus::SigVAPIOptions options;
    options.region = service->region;
    options.client = service->client;
    options.now = service->now;
    // A set hostOs replaces the detected host OS in the query.
    const std::string os = s_.hostOs.empty() ? platform::HostOs() : s_.hostOs;
    auto handle = nimbus::NewCloudTestSuitesSigVAPIHandle(*credentials, service->base_uri, service->service_name,
                                                          nimbus::kTestSuite, kTestSuiteQueryTimeout,
                                                          {{"TgVersion", vetraVersion},
                                                           {"ProductVersion", productVersion},
                                                           {"TestSuiteType", suiteId},
                                                           {"TestSuiteVersion", suiteVersion},
                                                           {"HostOs", os}},
                                                          options);
    if (!handle) return base::Err(handle.error());
    auto resp = handle->Call();
    if (!resp) return base::Err(resp.error());
    // Any status but 200 fails, with the response body in the message.
    if (resp->status != 200) {
      return base::Err(base::Sprintf("fetching latest test suite info failed, status is %d, error is %s", resp->status,
                                     resp->body));
    }
    auto info = releases::DecodeLatestVetraInfo(resp->body);
    if (!info) return base::Err(info.error());
    // The SHA-256 is not part of the decoded record, so the body is parsed again for
    // LatestTestSuite.Sha256. A missing or non-string value leaves it empty, and Fetch then skips
    // the digest check.
    LatestSuiteInfo out{std::move(*info), ""};
    if (auto j = base::json::Parse(resp->body)) {
      if (const auto* latest = base::json::FindMember(*j, "LatestTestSuite")) {
        if (const auto* digest = base::json::FindMember(*latest, "Sha256"); digest && digest->is_string())
          out.archiveSha256 = base::ToLower(base::TrimSpace(digest->get<std::string>()));
      }
    }
    // The version is checked against IsValidSuiteVersion only on a successful answer.
    if (out.info.Success && !IsValidSuiteVersion(out.info.LatestTestSuite.Version)) {
      return base::Err(
          base::Sprintf("the test suite service sent an invalid suite version %q", out.info.LatestTestSuite.Version));
    }
    return out;
  }

  base::Status ReloadConfigFiles(config::Config& config) override {
    auto bin = BinDir();
    // A failing BinDir is turned into a reload failure, so both failures share the logging below.
    base::Result<std::shared_ptr<config::Config>> reloaded =
        bin ? config::Instance(*bin, true) : base::Result<std::shared_ptr<config::Config>>(base::Err(bin.error()));
    if (!reloaded) {
      Log()->Info(base::Sprintf("Reloading config file data failed with error %v", reloaded.error()));
      Log()->Info("********* Update config file with data and restart tool to continue execution *********");
      return base::Err(reloaded.error());
    }
    // The runner shares one record; a caller holding another copy gets the new values too.
    if (reloaded->get() != &config) config = **reloaded;
    return base::Ok();
  }

 private:
  base::Result<std::string> BinDir() const {
    // A configured bin folder wins over the executable's own folder.
    if (!s_.binDir.empty()) return s_.binDir;
    return base::path::ExecutableDir();
  }

  std::shared_ptr<nimbus::HttpClient> Client() const {
    // A supplied client is shared. Otherwise each call makes a new one with kDownloadTimeout.
    return s_.downloadClient ? s_.downloadClient : nimbus::NewHttpClient(kDownloadTimeout);
  }

  base::Status Fetch(const std::string& address, const std::string& archive, const std::string& sha256) const {
    nimbus::Request req;
    req.method = "GET";
    req.url = address;
    // The whole body is held in memory, so the digest is checked before anything touches the disk.
    auto resp = Client()->Do(req);
    if (!resp) return base::Err(resp.error());
    if (resp->status != 200) {
      return base::Err(base::Sprintf("unexpected status %s",
                                     resp->status_text.empty() ? std::to_string(resp->status) : resp->status_text));
    }
    if (!sha256.empty()) {
      std::string got = base::Sha256Hex(resp->body);
      // The digests are compared in constant time. On a mismatch, no archive file is written.
      if (!base::ConstantTimeEquals(got, sha256))
        return base::Err(base::Sprintf("the archive's SHA-256 digest %s does not match the expected %s", got, sha256));
    }
    fs::FileWriter w;
    // 0600 keeps the archive owner-only until it is unpacked.
    if (auto s = w.Open(archive, 0600); !s) return s;
    if (auto s = w.Write(resp->body); !s) return s;
    return w.Close();
  }

  // Unpacks beside the installed suites and moves the suite folder into place only when
  // everything was unpacked, so a failure leaves the tests folder as it was.
  base::Result<std::string> Install(const std::string& archive, const std::string& tests,
                                    const std::string& suiteName) const {
    auto log = Log();
    if (auto s = base::file::MkdirAll(tests, 0755); !s) return base::Err(s.error());
    // Leftovers of earlier interrupted installs are removed before a new staging folder is made.
    RemoveStaleStaging(tests);
    // Staging sits inside tests, so the final Rename stays within one file system.
    auto staging = fs::MakeTempDir(tests, kStagingPrefix);
    if (!staging) return base::Err(staging.error());
    const std::string unpacked = base::path::Join(*staging, suiteName);
    const std::string final = base::path::Join(tests, suiteName);

    base::Status s = ExtractTarGz(archive, *staging);
    // The archive must hold a top-level folder named exactly as the suite. Any other top-level
    // entries are discarded along with staging.
    if (s && fs::LKind(unpacked) != fs::Kind::kDir)
      s = base::Err(base::Sprintf("the downloaded archive holds no folder %s", suiteName));
    // Any previous suite folder is moved to .replaced inside staging, so it is deleted with
    // staging.
    if (s) s = MoveIntoPlace(unpacked, final, base::path::Join(*staging, ".replaced"));
    if (!s) {
      log->Info(base::Sprintf("Extracting downloaded latest test suite failed with error : %v", s.error()));
      log->Info(base::Sprintf("Hence cleaning up downloaded test suite at temporary folder : %v", *staging));
    }
    // Staging and the archive are removed whether the install succeeded or not.
    if (auto r = base::file::RemoveAll(*staging); !r)
      log->Info(base::Sprintf("Deleting incomplete test suite in %v folder failed with error %v", *staging, r.error()));
    (void)base::file::RemoveAll(archive);
    if (!s) return base::Err(s.error());
    return final;
  }

  // A broken folder of the same name (the suite manager did not load it) is replaced.
  static base::Status MoveIntoPlace(const std::string& from, const std::string& to, const std::string& aside) {
    // Example: an existing tests/S is moved to aside, then the new folder is moved to tests/S. If
    // that second rename fails, the old folder is moved back.
    bool moved = false;
    if (fs::LKind(to) != fs::Kind::kMissing) {
      if (auto s = base::file::Rename(to, aside); !s) return s;
      moved = true;
    }
    if (auto s = base::file::Rename(from, to); !s) {
      if (moved) (void)base::file::Rename(aside, to);
      return s;
    }
    return base::Ok();
  }

  static void RemoveStaleStaging(const std::string& tests) {
    auto entries = base::file::ListDir(tests);
    if (!entries) return;
    for (const auto& e : *entries)
      if (base::HasPrefix(e.name, kStagingPrefix)) (void)base::file::RemoveAll(base::path::Join(tests, e.name));
  }

  base::Result<std::string> MakeBackupDir(const std::string& configs, const std::string& previous) const {
    const std::string root = base::path::Join(configs, "config_backup");
    if (auto s = base::file::MkdirAll(root, kBackupDirMode); !s) return base::Err(s.error());
    // Local time to the second, year first, so the backup folders sort by time.
    const std::string stamp = base::FormatLocal(s_.now(), "%Y-%m-%d-%H-%M-%S");
    const std::string base = base::path::Join(root, SafeElement(previous) + "_" + stamp);
    // A second migration within the same second gets its own folder.
    std::string dir = base;
    // Example: if <base> and <base>-1 both exist, the loop settles on <base>-2.
    for (int i = 1; fs::LKind(dir) != fs::Kind::kMissing; ++i) dir = base + "-" + std::to_string(i);
    if (auto s = base::file::MkdirAll(dir, kBackupDirMode); !s) return base::Err(s.error());
    if (auto s = fs::Chmod(dir, kBackupDirMode); !s) return base::Err(s.error());
    return dir;
  }

  UpdaterSettings s_;
};

}  // namespace

std::shared_ptr<TestSuiteUpdateUtilsInterface> NewTestSuiteUpdaterUtils(UpdaterSettings settings) {
  return std::make_shared<TestSuiteUpdaterUtils>(std::move(settings));
}

bool IsValidSuiteVersion(const std::string& version) {
  static const RE2 kVersion(R"([0-9]+(\.[0-9]+){0,3}(-[0-9A-Za-z]+(\.[0-9A-Za-z]+)*)?)");
  // Besides the pattern, the length is capped at 64 characters.
  return version.size() <= 64 && RE2::FullMatch(version, kVersion);
}

base::Status GenerateConfigFile(const std::string& oldFile, const std::string& oldTemplate, const std::string& newFile,
                                const std::string& newTemplate) {
  auto log = Log();
  const std::string trimmed = base::TrimSpace(newTemplate);
  // An empty or "{}" template means there is nothing to regenerate, which counts as success.
  if (trimmed.empty() || trimmed == "{}") return base::Ok();
  fs::Kind kind = fs::StatKind(oldFile);
  // Without an old file to merge from, the new file is left alone and success is returned.
  if (kind == fs::Kind::kMissing || kind == fs::Kind::kDir) return base::Ok();
  // The regenerated file keeps the permissions the user gave the one it replaces.
  auto mode = fs::PermissionBits(newFile);
  // & 0777 drops the set-id and sticky bits. Example: a current 0640 file stays 0640, and a
  // missing file gets 0600.
  const int bits = mode ? (*mode & 0777) : kNewConfigMode;

  // MergeConfigData receives the new template before the old one.
  auto merged = MergeConfigData(oldFile, newTemplate, oldTemplate);
  if (!merged) {
    log->Debug(base::Sprintf("Merging config data failed with error: %v", merged.error()));
    log->Info("Copying configs to new file failed");
    log->Info(base::Sprintf("A config template has been written to \"%v\"", newFile));
    log->Info("************* please populate the template file with data and restart tool to continue execution "
              "*************");
    // On a failed merge, the bare new template is written so the user has a file to fill in, and
    // the merge error is still returned.
    if (auto s = WriteConfig(newFile, newTemplate, bits); !s) return s;
    return base::Err(merged.error());
  }
  if (auto s = WriteConfig(newFile, *merged, bits); !s) return s;
  log->Info(base::Sprintf("Generating config file completed\n\tNew file : \"%v\"", newFile));
  return base::Ok();
}

}  // namespace updater
