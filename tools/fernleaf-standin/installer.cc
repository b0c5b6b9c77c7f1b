/*
 * Sets up a fresh runtime root. ReadDistroVersion first checks that the source distribution names
 * its version. InstallRuntime then creates the fixed folder set and swaps the distribution into
 * alts/current/distro through a temporary copy. It writes config.yaml only when none exists, so
 * running it again keeps the current configuration.
 */
#include "installer.h"

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "nucleus_config.h"
#include "os_posix.h"
#include "package_store.h"

namespace standin {

std::string CurrentDistroDir(const std::string& root) { return base::path::Join(root, "alts", "current", "distro"); }

base::Result<std::string> ReadDistroVersion(const std::string& distro_dir) {
  std::string path = base::path::Join(distro_dir, "conf", "nucleus-build.properties");
  auto text = base::file::ReadFile(path);
  if (!text) return base::Err(text.error());
  for (const auto& line : base::Split(*text, "\n")) {
    std::string l = base::TrimSpace(line);
    if (base::HasPrefix(l, "nucleus.version=")) {
      // 16 is the length of "nucleus.version=". An entry with an empty value is passed over, and
      // the first non-empty one found wins.
      std::string v = base::TrimSpace(l.substr(16));
      if (!v.empty()) return v;
    }
  }
  return base::Err(base::Sprintf("%v names no nucleus.version", path));
}

base::Status InstallRuntime(const InstallOptions& o, base::log::Logger& log) {
  // Checked before anything is read or created, so a relative or empty root touches nothing.
  if (o.root.empty() || !base::path::IsAbs(o.root))
    return base::Err(base::Sprintf("the root folder must be an absolute path, not %q", o.root));
  auto version = ReadDistroVersion(o.distro_dir);
  if (!version) return base::Err(version.error());
  // The empty name stands for the root itself. Chmod runs even when a folder already existed, so
  // the 0755 mode holds either way.
  for (const char* dir : {"", "logs", "config", "packages", "work", "alts", "bin"}) {
    std::string p = base::path::Join(o.root, dir);
    if (auto s = base::file::MkdirAll(p, 0755); !s) return s;
    if (auto s = Chmod(p, 0755); !s) return s;
  }
  // Copied aside first and renamed into place, so a failed copy leaves no half distribution.
  std::string target = CurrentDistroDir(o.root);
  std::string tmp = base::path::Join(o.root, "alts", "init.tmp");
  (void)base::file::RemoveAll(tmp);
  if (auto s = CopyTree(o.distro_dir, tmp); !s) return base::Err(s.error().Wrap("copying the distribution"));
  if (auto s = base::file::MkdirAll(base::path::Dir(target), 0755); !s) return s;
  if (auto s = base::file::RemoveAll(target); !s) return s;
  if (auto s = base::file::Rename(tmp, target); !s) return s;
  log.Info("distribution installed", {{"path", target}, {"version", *version}});

  std::string config = base::path::Join(o.root, "config", "config.yaml");
  if (base::file::Exists(config)) {
    log.Info("keeping the existing configuration", {{"path", config}});
  } else {
    // The initial configuration is built from the root, region and posix user given in the
    // options.
    if (auto s = base::file::WriteFile(config, InitialConfigYaml(o.root, o.region, o.posix_user), 0644); !s) return s;
    log.Info("initial configuration written", {{"path", config}});
  }
  return base::Ok();
}

}  // namespace standin
