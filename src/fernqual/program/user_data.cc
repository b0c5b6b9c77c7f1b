/*
 * Turns the run's userData JSON into a UserDataConfig. LoadUserData fetches the text through the
 * runner, and ParseUserData decodes four fields, strips trailing separators from the two device
 * folders and derives the busybox path from the trimmed folder. Every parse failure carries the
 * same "loading userdata configs failed" prefix.
 */
#include "fernqual/program/user_data.h"

#include "base/format.h"
#include "base/json.h"

namespace fernqual {

namespace {
// Strips every trailing copy of sep, not just one: "/home/dut/vetra///" with "/" gives
// "/home/dut/vetra". An empty sep returns s unchanged, and the guard also keeps the loop from
// spinning for ever.
std::string TrimTrailing(std::string s, const std::string& sep) {
  while (!sep.empty() && s.size() >= sep.size() && s.compare(s.size() - sep.size(), sep.size(), sep) == 0)
    s.resize(s.size() - sep.size());
  return s;
}
}  // namespace

base::Result<UserDataConfig> ParseUserData(std::string_view json, const std::string& separator) {
  auto fail = [](const base::Error& e) {
    return base::Err(base::Sprintf("loading userdata configs failed with error: %v", e));
  };
  auto j = base::json::Parse(json);
  if (!j) return fail(j.error());
  if (!j->is_object()) return fail(base::json::TypeError(*j, "", "object").error());
  UserDataConfig u;
  auto s = base::json::ObjectDecoder(*j)
               .Field("TempResourcesDirOnDevice", u.DutTestResourceDirectory)
               .Field("InstallationDirRootOnDevice", u.ProductInstallRootPath)
               .Field("FernleafNucleusZip", u.HaNucleusZipPath)
               .Field("FernleafCliVersion", u.FernleafCliVersion)
               .status();
  if (!s) return fail(s.error());
  u.DutTestResourceDirectory = TrimTrailing(u.DutTestResourceDirectory, separator);
  u.ProductInstallRootPath = TrimTrailing(u.ProductInstallRootPath, separator);
  // Joined after trimming, so a folder given as "/a/" yields "/a/busybox" and not "/a//busybox".
  u.BusyBoxExePath = u.DutTestResourceDirectory + separator + "busybox";
  return u;
}

base::Result<UserDataConfig> LoadUserData(vetraclient::Client& client, const std::string& separator) {
  vetraclient::GetContextValueRequest req;
  req.JsonPath = "userData";
  auto v = client.GetContextValue(req);
  if (!v) return base::Err(base::Error(v.error()));
  // An absent value becomes empty text, which ParseUserData rejects as bad JSON.
  return ParseUserData(v->Value.value_or(""), separator);
}

}  // namespace fernqual
