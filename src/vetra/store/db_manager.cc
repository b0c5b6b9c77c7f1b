#include "vetra/store/db_manager.h"

#include <lmdb.h>

#include <cerrno>
#include <cstring>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/time.h"

namespace store {

namespace {

// Address space reserved for the map, not disk: the file grows with its content. Execution
// records take a few hundred bytes per runner process.
constexpr size_t kMapSize = size_t{256} << 20;
constexpr unsigned kMaxBuckets = 32;
// A commit flushes its data pages but not the meta page, which the next commit's flush
// carries: every command writes its execution record at start and at exit, and half the
// waits for the disk go. The database stays intact; a system crash may undo the last
// commit only.
constexpr unsigned kEnvFlags = MDB_NOTLS | MDB_NOMETASYNC;

constexpr char kCorruptedMessage[] =
    "detected that internal database is corrupted - Please restart VETRA to start with a fresh database";

base::Error LmdbError(int rc) {
  return base::Error(mdb_strerror(rc), rc == MDB_NOTFOUND ? base::ErrorKind::kNotFound : base::ErrorKind::kOther);
}

// Open failures that mean the files are damaged, not merely unavailable.
bool IsCorruption(int rc) { return rc == MDB_INVALID || rc == MDB_CORRUPTED || rc == MDB_PAGE_NOTFOUND; }

std::mutex g_mu;  // opening and closing of instances
std::map<std::string, std::shared_ptr<DatabaseManager>>& Instances() {
  static auto* m = new std::map<std::string, std::shared_ptr<DatabaseManager>>;
  return *m;
}

// Walks every bucket once, so that damage shows up at open time rather than in the middle
// of a run.
int Probe(MDB_env* env) {
  int dead = 0;
  mdb_reader_check(env, &dead);  // slots left by runners that crashed mid-read
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return rc;
  MDB_dbi main;
  rc = mdb_dbi_open(txn, nullptr, 0, &main);
  MDB_cursor* names = nullptr;
  if (rc == 0) rc = mdb_cursor_open(txn, main, &names);
  MDB_val k, v;
  int step = MDB_FIRST;
  while (rc == 0 && (rc = mdb_cursor_get(names, &k, &v, static_cast<MDB_cursor_op>(step))) == 0) {
    step = MDB_NEXT;
    std::string name(static_cast<const char*>(k.mv_data), k.mv_size);
    MDB_dbi dbi;
    int brc = mdb_dbi_open(txn, name.c_str(), 0, &dbi);
    if (brc == MDB_INCOMPATIBLE || brc == MDB_NOTFOUND) continue;  // a plain key, not a bucket
    if (brc != 0) {
      rc = brc;
      break;
    }
    MDB_cursor* c = nullptr;
    brc = mdb_cursor_open(txn, dbi, &c);
    MDB_val bk, bv;
    int bstep = MDB_FIRST;
    while (brc == 0 && (brc = mdb_cursor_get(c, &bk, &bv, static_cast<MDB_cursor_op>(bstep))) == 0) bstep = MDB_NEXT;
    if (c) mdb_cursor_close(c);
    if (brc != MDB_NOTFOUND) {
      rc = brc;
      break;
    }
  }
  if (names) mdb_cursor_close(names);
  mdb_txn_abort(txn);
  return rc == MDB_NOTFOUND ? 0 : rc;
}

// Opens the environment in `dir`: 0 and the handle, or the LMDB error code.
int OpenEnv(const std::string& dir, MDB_env** out) {
  MDB_env* env = nullptr;
  int rc = mdb_env_create(&env);
  if (rc != 0) return rc;
  if ((rc = mdb_env_set_mapsize(env, kMapSize)) == 0 && (rc = mdb_env_set_maxdbs(env, kMaxBuckets)) == 0 &&
      (rc = mdb_env_open(env, dir.c_str(), kEnvFlags, 0644)) == 0 && (rc = Probe(env)) == 0) {
    *out = env;
    return 0;
  }
  mdb_env_close(env);
  return rc;
}

base::Status CheckBucketName(std::string_view bucket) {
  if (bucket.empty() || bucket.find('\0') != std::string_view::npos) {
    return base::Err(base::Sprintf("invalid bucket name %q", std::string(bucket)));
  }
  return base::Ok();
}

MDB_val Val(std::string_view s) { return MDB_val{s.size(), const_cast<char*>(s.data())}; }
std::string Str(const MDB_val& v) { return std::string(static_cast<const char*>(v.mv_data), v.mv_size); }

}  // namespace

bool IsNotFound(const base::Error& e) { return e.Is(base::ErrorKind::kNotFound); }

base::Result<std::optional<unsigned>> Txn::Bucket(std::string_view bucket, bool create) {
  if (auto st = CheckBucketName(bucket); !st) return std::unexpected(st.error());
  if (auto it = mgr_->buckets_.find(bucket); it != mgr_->buckets_.end()) return it->second;
  if (auto it = opened_.find(bucket); it != opened_.end()) return it->second;
  std::string name(bucket);
  MDB_dbi dbi;
  int rc = mdb_dbi_open(txn_, name.c_str(), create ? MDB_CREATE : 0, &dbi);
  if (rc == MDB_NOTFOUND && !create) return std::nullopt;
  if (rc != 0) return std::unexpected(LmdbError(rc));
  opened_.emplace(std::move(name), dbi);
  return dbi;
}

base::Status Txn::Put(std::string_view bucket, std::string_view key, std::string_view value) {
  if (!write_) return base::Err(mdb_strerror(EACCES));
  auto dbi = Bucket(bucket, true);
  if (!dbi) return std::unexpected(dbi.error());
  MDB_val k = Val(key), v = Val(value);
  int rc = mdb_put(txn_, **dbi, &k, &v, 0);
  if (rc != 0) return std::unexpected(LmdbError(rc));
  return base::Ok();
}

base::Result<std::string> Txn::Get(std::string_view bucket, std::string_view key) {
  auto dbi = Bucket(bucket, false);
  if (!dbi) return std::unexpected(dbi.error());
  if (!*dbi) return std::unexpected(LmdbError(MDB_NOTFOUND));
  MDB_val k = Val(key), v;
  int rc = mdb_get(txn_, **dbi, &k, &v);
  if (rc != 0) return std::unexpected(LmdbError(rc));
  return Str(v);
}

base::Status Txn::Delete(std::string_view bucket, std::string_view key) {
  if (!write_) return base::Err(mdb_strerror(EACCES));
  auto dbi = Bucket(bucket, false);
  if (!dbi) return std::unexpected(dbi.error());
  if (!*dbi) return base::Ok();
  MDB_val k = Val(key);
  int rc = mdb_del(txn_, **dbi, &k, nullptr);
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(LmdbError(rc));
  return base::Ok();
}

base::Result<std::vector<std::pair<std::string, std::string>>> Txn::Scan(std::string_view bucket,
                                                                          std::string_view prefix) {
  std::vector<std::pair<std::string, std::string>> out;
  auto dbi = Bucket(bucket, false);
  if (!dbi) return std::unexpected(dbi.error());
  if (!*dbi) return out;
  MDB_cursor* c = nullptr;
  int rc = mdb_cursor_open(txn_, **dbi, &c);
  if (rc != 0) return std::unexpected(LmdbError(rc));
  MDB_val k = Val(prefix), v;
  // An empty key is not a valid LMDB key: start from the first one instead.
  rc = prefix.empty() ? mdb_cursor_get(c, &k, &v, MDB_FIRST) : mdb_cursor_get(c, &k, &v, MDB_SET_RANGE);
  while (rc == 0) {
    std::string key = Str(k);
    if (key.compare(0, prefix.size(), prefix) != 0) break;
    out.emplace_back(std::move(key), Str(v));
    rc = mdb_cursor_get(c, &k, &v, MDB_NEXT);
  }
  mdb_cursor_close(c);
  if (rc != 0 && rc != MDB_NOTFOUND) return std::unexpected(LmdbError(rc));
  return out;
}

DatabaseManager::~DatabaseManager() {
  if (dbHandle_) mdb_env_close(dbHandle_);
}

base::Status DatabaseManager::View(const std::function<base::Status(Txn&)>& fn) { return Run(false, fn); }
base::Status DatabaseManager::Update(const std::function<base::Status(Txn&)>& fn) { return Run(true, fn); }

base::Status DatabaseManager::Run(bool write, const std::function<base::Status(Txn&)>& fn) {
  // One transaction at a time per instance: LMDB allows bucket handles to be opened by only
  // one transaction at a time, and the runner's traffic is a heartbeat every few seconds.
  std::lock_guard lock(mu_);
  if (!dbHandle_) return base::Err("database is closed");
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(dbHandle_, nullptr, write ? 0 : MDB_RDONLY, &txn);
  if (rc != 0) return std::unexpected(LmdbError(rc));
  Txn t(this, txn, write);
  base::Status st;
  try {
    st = fn(t);
  } catch (...) {
    mdb_txn_abort(txn);
    throw;
  }
  if (!st) {
    mdb_txn_abort(txn);
    return st;
  }
  rc = mdb_txn_commit(txn);
  if (rc != 0) return std::unexpected(LmdbError(rc));
  // Handles opened by a committed transaction stay valid for later ones.
  buckets_.merge(t.opened_);
  return base::Ok();
}

base::Status DatabaseManager::Kill(bool deleteOnDisk) {
  std::lock_guard instances(g_mu);
  {
    std::lock_guard lock(mu_);
    if (dbHandle_) {
      // Every commit has flushed its data already; the last meta page is left to the system.
      mdb_env_close(dbHandle_);
      dbHandle_ = nullptr;
      buckets_.clear();
    }
  }
  auto& m = Instances();
  if (auto it = m.find(storageDir_); it != m.end() && it->second.get() == this) m.erase(it);
  if (deleteOnDisk) return base::file::RemoveAll(storageDir_);
  return base::Ok();
}

std::string ResolveStorageDir(const std::string& storageDir) {
  if (base::path::IsAbs(storageDir)) return base::path::Clean(storageDir);
  auto exe = base::path::ExecutableDir();
  if (!exe) throw base::Panic::FromError(exe.error());
  return base::path::Join(*exe, storageDir);
}

base::Result<std::shared_ptr<DatabaseManager>> GetOrCreateInstance(const std::string& storageDir) {
  std::lock_guard lock(g_mu);
  const std::string dir = ResolveStorageDir(storageDir);
  auto& m = Instances();
  if (auto it = m.find(dir); it != m.end()) return it->second;

  if (base::file::Exists(base::path::Join(dir, kCorruptedMarker))) {
    std::string aside = dir + "_CORRUPTED_" + base::FormatLocal(base::Clock::now(), "%Y-%m-%d_%H.%M.%S.%L");
    if (::rename(dir.c_str(), aside.c_str()) != 0) {
      return base::Err(base::Sprintf(
          "failed to rename corrupted database files at %v - Please delete this directory manually and restart VETRA",
          dir));
    }
  }
  if (auto st = base::file::MkdirAll(dir, 0755); !st) return std::unexpected(st.error());

  MDB_env* env = nullptr;
  int rc = OpenEnv(dir, &env);
  if (rc != 0) {
    if (!IsCorruption(rc)) return base::Err(base::Sprintf("open database %v: %v", dir, mdb_strerror(rc)));
    if (!base::file::WriteFile(base::path::Join(dir, kCorruptedMarker), "", 0666)) {
      return base::Err(base::Sprintf(
          "failed to mark corrupted database for deletion at %v - Please delete this directory manually and restart "
          "VETRA",
          dir));
    }
    return base::Err(kCorruptedMessage);
  }
  std::shared_ptr<DatabaseManager> inst(new DatabaseManager(dir, env));
  m.emplace(dir, inst);
  return inst;
}

std::vector<std::shared_ptr<DatabaseManager>> GetInstances() {
  std::lock_guard lock(g_mu);
  std::vector<std::shared_ptr<DatabaseManager>> out;
  for (const auto& [dir, inst] : Instances()) out.push_back(inst);
  return out;
}

}  // namespace store
