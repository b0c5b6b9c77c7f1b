/*
 * Lays out packages under root/packages: recipes as name-version.yaml, artifacts and their
 * unarchived copies under name/version, and one staging folder per deployment id. A package is
 * first written into staging by StageLocal or StageRecipe, and Commit then moves the staged
 * recipe, plus any staged artifacts, over the stored ones. Fingerprints computed the same way for
 * the staged and the stored copy let the two be compared. CopyTree is the path by which local
 * files enter staging, and it refuses links and special files.
 */
#include "package_store.h"

#include <sys/stat.h>

#include <algorithm>

#include "base/crypto.h"
#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "os_posix.h"

namespace standin {
namespace {

// For example, name "hello" and version "1.0.0" give "hello-1.0.0.yaml".
std::string PackageFile(const std::string& name, const std::string& version) {
  return base::Sprintf("%v-%v.yaml", name, version);
}

// The target is removed first, so the rename never meets an existing folder, and its parent is
// created. A failure after RemoveAll leaves that version with no artifacts folder.
base::Status ReplaceTree(const std::string& from, const std::string& to) {
  if (auto s = base::file::RemoveAll(to); !s) return s;
  if (auto s = base::file::MkdirAll(base::path::Dir(to), 0755); !s) return s;
  return base::file::Rename(from, to);
}

// Every regular file below `dir`, as paths relative to it, sorted.
base::Status ListFiles(const std::string& dir, const std::string& rel, std::vector<std::string>& out) {
  // Recurses into subfolders, and joins relative paths with "/" whatever the depth, e.g.
  // "bin/run.sh".
  auto entries = base::file::ListDir(base::path::Join(dir, rel));
  if (!entries) return base::Err(entries.error());
  for (const auto& e : *entries) {
    std::string r = rel.empty() ? e.name : rel + "/" + e.name;
    if (e.is_dir) {
      if (auto s = ListFiles(dir, r, out); !s) return s;
    } else {
      out.push_back(r);
    }
  }
  return base::Ok();
}

// Starts from the recipe's SHA-256, appends "\n", the relative path, "\n" and the file's SHA-256
// for each artifact, and hashes the result. For one file run.sh this is sha256(H(recipe) +
// "\nrun.sh\n" + H(run.sh)). Without an artifacts folder, only the recipe counts.
base::Result<std::string> Fingerprint(const std::string& recipe_path, const std::string& artifacts_dir) {
  auto recipe = base::file::ReadFile(recipe_path);
  if (!recipe) return base::Err(recipe.error());
  std::string acc = base::Sha256Hex(*recipe);
  if (base::file::IsDir(artifacts_dir)) {
    std::vector<std::string> files;
    if (auto s = ListFiles(artifacts_dir, "", files); !s) return base::Err(s.error());
    // Sorting by relative path makes the digest independent of the order ListDir returns.
    std::sort(files.begin(), files.end());
    for (const auto& f : files) {
      auto data = base::file::ReadFile(base::path::Join(artifacts_dir, f));
      if (!data) return base::Err(data.error());
      acc += "\n" + f + "\n" + base::Sha256Hex(*data);
    }
  }
  return base::Sha256Hex(acc);
}

}  // namespace

base::Status CopyTree(const std::string& from, const std::string& to) {
  struct stat st{};
  // lstat rather than stat, so a symbolic link is seen as a link and not as its target.
  if (::lstat(from.c_str(), &st) != 0) return base::Err(base::Sprintf("cannot read %v", from));
  if (S_ISLNK(st.st_mode)) return base::Err(base::Sprintf("%v is a symbolic link, which packages may not hold", from));
  if (S_ISDIR(st.st_mode)) {
    if (auto s = base::file::MkdirAll(to, 0755); !s) return s;
    // Chmod after MkdirAll, because a mode given to mkdir is reduced by the umask and an existing
    // folder keeps its old mode.
    if (auto s = Chmod(to, 0755); !s) return s;
    auto entries = base::file::ListDir(from);
    if (!entries) return base::Err(entries.error());
    for (const auto& e : *entries) {
      if (auto s = CopyTree(base::path::Join(from, e.name), base::path::Join(to, e.name)); !s) return s;
    }
    return base::Ok();
  }
  if (!S_ISREG(st.st_mode)) return base::Err(base::Sprintf("%v is not a regular file", from));
  auto data = base::file::ReadFile(from);
  if (!data) return base::Err(data.error());
  // Any execute bit gives 0755, otherwise 0644: 0700 becomes 0755 and 0600 becomes 0644.
  int mode = (st.st_mode & 0111) ? 0755 : 0644;
  if (auto s = base::file::WriteFile(to, *data, mode); !s) return s;
  return Chmod(to, mode);
}

PackageStore::PackageStore(std::string root) : root_(std::move(root)) {}

std::string PackageStore::RecipePath(const std::string& name, const std::string& version) const {
  return base::path::Join(root_, "packages", "recipes", PackageFile(name, version));
}
std::string PackageStore::ArtifactsDir(const std::string& name, const std::string& version) const {
  return base::path::Join(root_, "packages", "artifacts", name, version);
}
std::string PackageStore::DecompressedDir(const std::string& name, const std::string& version) const {
  return base::path::Join(root_, "packages", "artifacts-unarchived", name, version);
}
std::string PackageStore::StagingDir(const std::string& deployment_id) const {
  return base::path::Join(root_, "packages", "staging", deployment_id);
}
// Errors are ignored; a missing staging folder is not a failure.
void PackageStore::DropStaging(const std::string& deployment_id) const {
  (void)base::file::RemoveAll(StagingDir(deployment_id));
}

std::string PackageStore::StagedRecipePath(const std::string& staging, const std::string& name,
                                           const std::string& version) {
  return base::path::Join(staging, "recipes", PackageFile(name, version));
}
std::string PackageStore::StagedArtifactsDir(const std::string& staging, const std::string& name,
                                             const std::string& version) {
  return base::path::Join(staging, "artifacts", name, version);
}

base::Status PackageStore::StageRecipe(const std::string& staging, const std::string& name, const std::string& version,
                                       const std::string& recipe_text) const {
  std::string path = StagedRecipePath(staging, name, version);
  if (auto s = base::file::MkdirAll(base::path::Dir(path), 0755); !s) return s;
  return base::file::WriteFile(path, recipe_text, 0644);
}

// Looks only at the top level of recipe_dir, and the first file whose parsed name and version both
// match wins, in ListDir order. Unreadable or unparsable files are gathered as problems, and these
// are reported only when no file matches.
base::Status PackageStore::StageLocal(const std::string& staging, const std::string& recipe_dir,
                                      const std::string& artifact_dir, const std::string& name,
                                      const std::string& version) const {
  auto entries = base::file::ListDir(recipe_dir);
  if (!entries) return base::Err(entries.error().Wrap("cannot read the recipe folder"));
  std::vector<std::string> problems;
  std::string found;
  for (const auto& e : *entries) {
    if (e.is_dir) continue;
    std::string ext = base::ToLower(base::path::Ext(e.name));
    if (ext != ".yaml" && ext != ".yml" && ext != ".json") continue;
    std::string p = base::path::Join(recipe_dir, e.name);
    struct stat st{};
    // A recipe file that is a symbolic link or is not a regular file is skipped without counting
    // as a problem.
    if (::lstat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    auto text = base::file::ReadFile(p);
    if (!text) {
      problems.push_back(text.error().message());
      continue;
    }
    auto recipe = ParseRecipe(*text);
    if (!recipe) {
      problems.push_back(base::Sprintf("%v: %v", e.name, recipe.error()));
      continue;
    }
    if (recipe->name == name && recipe->version == version) {
      found = *text;
      break;
    }
  }
  if (found.empty()) {
    std::string msg = base::Sprintf("no recipe of %v version %v in %v", name, version, recipe_dir);
    if (!problems.empty()) msg += " (" + base::Join(problems, "; ") + ")";
    return base::Err(msg);
  }
  if (auto s = StageRecipe(staging, name, version, found); !s) return s;
  // Artifacts are optional: with no artifact_dir/name/version folder only the recipe is staged,
  // and Commit then keeps the stored artifacts.
  if (!artifact_dir.empty()) {
    std::string from = base::path::Join(artifact_dir, name, version);
    if (base::file::IsDir(from)) {
      if (auto s = CopyTree(from, StagedArtifactsDir(staging, name, version)); !s) return s;
    }
  }
  return base::Ok();
}

bool PackageStore::HasStaged(const std::string& staging, const std::string& name, const std::string& version) const {
  // An empty staging path never counts as staged, even if a relative recipe path happens to exist.
  return !staging.empty() && base::file::IsRegular(StagedRecipePath(staging, name, version));
}

bool PackageStore::HasStored(const std::string& name, const std::string& version) const {
  return base::file::IsRegular(RecipePath(name, version));
}

base::Status PackageStore::Commit(const std::string& staging, const std::string& name,
                                  const std::string& version) const {
  // A package that brings no artifacts keeps those already stored for that version, as a
  // recipe may be redeployed without its files.
  std::string staged_artifacts = StagedArtifactsDir(staging, name, version);
  // Replacing the artifacts also drops the unarchived copy, so no files from the old content are
  // left there; errors from that removal are ignored.
  if (base::file::IsDir(staged_artifacts)) {
    if (auto s = ReplaceTree(staged_artifacts, ArtifactsDir(name, version)); !s) return s;
    (void)base::file::RemoveAll(DecompressedDir(name, version));
  }
  std::string recipe = RecipePath(name, version);
  if (auto s = base::file::MkdirAll(base::path::Dir(recipe), 0755); !s) return s;
  // The recipe moves last, so HasStored turns true only after any artifacts have been replaced.
  return base::file::Rename(StagedRecipePath(staging, name, version), recipe);
}

base::Result<Recipe> PackageStore::LoadRecipe(const std::string& name, const std::string& version) const {
  auto text = base::file::ReadFile(RecipePath(name, version));
  // Any read failure is reported as a missing recipe, without the underlying error.
  if (!text) return base::Err(base::Sprintf("no stored recipe of %v version %v", name, version));
  return ParseRecipe(*text);
}

base::Result<std::string> PackageStore::StagedFingerprint(const std::string& staging, const std::string& name,
                                                          const std::string& version) const {
  return Fingerprint(StagedRecipePath(staging, name, version), StagedArtifactsDir(staging, name, version));
}

base::Result<std::string> PackageStore::StoredFingerprint(const std::string& name, const std::string& version) const {
  return Fingerprint(RecipePath(name, version), ArtifactsDir(name, version));
}

}  // namespace standin
