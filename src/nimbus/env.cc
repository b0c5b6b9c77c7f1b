/*
 * Reads environment variables and finds the current user's home folder, trying the user database
 * before $HOME.
 */
#include "nimbus/env.h"

#include <pwd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/format.h"

namespace nimbus {

std::optional<std::string> GetEnv(const std::string& name) {
  const char* v = std::getenv(name.c_str());
  if (v == nullptr) return std::nullopt;
  return std::string(v);
}

base::Result<std::string> HomeDir() {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* found = nullptr;
  // getpwuid_r returns an error number instead of setting errno; a buffer too small for the entry
  // gives ERANGE, after which $HOME is still tried.
  int rc = getpwuid_r(getuid(), &pw, buf.data(), buf.size(), &found);
  if (rc == 0 && found != nullptr && found->pw_dir != nullptr && *found->pw_dir != '\0') {
    return std::string(found->pw_dir);
  }
  if (auto home = GetEnv("HOME"); home && !home->empty()) return *home;
  if (rc != 0) return base::Err(base::Sprintf("unable to determine the current user: %s", std::strerror(rc)));
  return base::Err(base::Sprintf("unable to determine the current user: no entry for uid %d", static_cast<int>(getuid())));
}

}  // namespace nimbus
