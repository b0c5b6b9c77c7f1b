/*
 * Tests Run in-process, with string streams in place of standard output and error. They cover
 * versions read from the properties file or the recipe, failures in the zip or the user data, and
 * the command line. ProbeBinaryTest forks the built program inside an installation-shaped folder
 * tree to check the default relative user data path and the real exit codes. Files are created in
 * a TempDir owned by each test, and n_ keeps their names unique.
 */
#include "vetraprobe/probe.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>

#include "base/file.h"
#include "base/path.h"
#include "util/testing/zip_fixture.h"

namespace vetraprobe {
namespace {

using util::testing::TempDir;
using util::testing::WriteZip;
using util::testing::ZipEntry;

// Entry paths inside the test zips; the cases below show the properties entry wins over the recipe
// when both are present.
constexpr const char* kProps = "conf/nucleus-build.properties";
constexpr const char* kRecipe = "conf/recipe.yaml";

// code stays -1 unless Run or Exec fills it in, so an unset outcome never passes as success.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

class ProbeTest : public ::testing::Test {
 protected:
  // EXPECT rather than ASSERT, so a failed write is reported and the test still goes on with the
  // path.
  std::string Zip(const std::string& name, const std::vector<ZipEntry>& entries) {
    std::string path = dir_.File(name);
    EXPECT_TRUE(WriteZip(path, entries));
    return path;
  }

  // A user data file naming `zip`, written as the JSON text given.
  std::string UserData(const std::string& json) {
    std::string path = dir_.File("userdata-" + std::to_string(++n_) + ".json");
    EXPECT_TRUE(base::file::WriteFile(path, json));
    return path;
  }
  // The zip path is pasted into the JSON text as is, so it must need no JSON escaping; sourcePath
  // is only there so the file holds more than the one key.
  std::string UserDataFor(const std::string& zip) {
    return UserData("{\"sourcePath\": \"/x\", \"FernleafNucleusZip\": \"" + zip + "\"}");
  }

  Outcome Run(const std::vector<std::string>& args) {
    std::ostringstream out, err;
    Outcome o;
    o.code = vetraprobe::Run("vetraprobe", args, out, err);
    o.out = out.str();
    o.err = err.str();
    return o;
  }
  // Uses the "-flag=value" form; CommandLine checks the separate-argument form.
  Outcome RunWith(const std::string& user_data) { return Run({"-userdata-configfile=" + user_data}); }

  TempDir dir_;
  int n_ = 0;
};

TEST_F(ProbeTest, PrintsVersion) {
  struct Case {
    std::vector<ZipEntry> entries;
    std::string out;
  };
  // From top to bottom, these cases show three things. The properties value 2.4.0 wins over the
  // recipe's 9.9.9. An empty value followed by a newline prints an empty line with exit code 0. A
  // zip with only a recipe gives its ComponentVersion.
  const Case cases[] = {
      {{{kRecipe, "ComponentVersion: 9.9.9\n"}, {kProps, "nucleus.version=2.4.0\n"}}, "2.4.0\n"},
      {{{kProps, "name=fernleaf\nbuild=17\nnucleus.version=2.4.0\n"}}, "2.4.0\n"},
      {{{kProps, "nucleus.version=\n"}}, "\n"},
      {{{"lib/Fernleaf.jar", "jar"}, {kRecipe, "ComponentName: fernleaf.Nucleus\nComponentVersion: 2.5.0\n"}},
       "2.5.0\n"},
  };
  for (const auto& c : cases) {
    Outcome o = RunWith(UserDataFor(Zip("nucleus-" + std::to_string(++n_) + ".zip", c.entries)));
    EXPECT_EQ(o.code, 0) << o.out;
    EXPECT_EQ(o.out, c.out);
    // A successful run logs nothing at info level or above.
    EXPECT_EQ(o.err, "");
  }
}

TEST_F(ProbeTest, ZipFailures) {
  std::string none = Zip("none.zip", {{"lib/Fernleaf.jar", "jar"}});
  // Unlike the empty-value success case above, this value has no trailing newline and is reported
  // as having no content.
  std::string empty_value = Zip("empty.zip", {{kProps, "a=b\nnucleus.version="}});
  std::string corrupt = dir_.File("corrupt.zip");
  ASSERT_TRUE(base::file::WriteFile(corrupt, "PK\x03\x04 but nothing else"));
  // A missing zip and a directory both end in the same "file name could not parsed" message, with
  // the path as given.
  std::string missing = dir_.File("missing/fernleaf-nucleus-latest.zip");
  const std::pair<std::string, std::string> cases[] = {
      {none, "conf/recipe.yaml file does not exist in " + none + " file\n"},
      {empty_value, "No content exists after nucleus.version=\n"},
      {missing, "file name could not parsed from the path provided " + missing + "\n"},
      {dir_.path(), "file name could not parsed from the path provided " + dir_.path() + "\n"},
  };
  for (const auto& [zip, out] : cases) {
    Outcome o = RunWith(UserDataFor(zip));
    EXPECT_EQ(o.code, 1) << zip;
    EXPECT_EQ(o.out, out);
  }
  // Only the prefix is checked, since the reason after the colon comes from the zip reading code.
  Outcome o = RunWith(UserDataFor(corrupt));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find("failed to open zip file " + corrupt + ": "), std::string::npos) << o.out;
}

// A zip path that does not exist also leaves an error-level log line naming it on `err`, while
// `out` carries only the message.
TEST_F(ProbeTest, LinkResolutionFailureIsLoggedOnStandardError) {
  std::string missing = dir_.File("gone.zip");
  Outcome o = RunWith(UserDataFor(missing));
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.err.find("level=error"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find(missing), std::string::npos) << o.err;
  EXPECT_EQ(o.out.find("level="), std::string::npos) << "standard output carries only the answer";
}

// A symbolic link to a real zip is followed and reads like the zip itself.
TEST_F(ProbeTest, SymlinkToZip) {
  std::string zip = Zip("real.zip", {{kProps, "nucleus.version=2.4.0\n"}});
  ASSERT_EQ(symlink(zip.c_str(), dir_.File("link.zip").c_str()), 0);
  Outcome o = RunWith(UserDataFor(dir_.File("link.zip")));
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "2.4.0\n");
}

// Null counts as missing, a number or an array is a type error, a top-level array is not an
// object, and truncated text fails to parse. Every message must name the user data path and end
// with a newline.
TEST_F(ProbeTest, UserDataProblems) {
  const std::pair<std::string, std::string> cases[] = {
      {"{\"sourcePath\": \"/x\"}", "FernleafNucleusZip is missing in user data file "},
      {"{\"FernleafNucleusZip\": null}", "FernleafNucleusZip is missing in user data file "},
      {"{\"FernleafNucleusZip\": 42}", "FernleafNucleusZip in user data file "},
      {"{\"FernleafNucleusZip\": [\"/a.zip\"]}", "FernleafNucleusZip in user data file "},
      {"[\"FernleafNucleusZip\"]", "does not hold a JSON object"},
      {"{\"FernleafNucleusZip\": ", "failed to parse user data file "},
  };
  for (const auto& [json, want] : cases) {
    std::string path = UserData(json);
    Outcome o = RunWith(path);
    EXPECT_EQ(o.code, 1) << json;
    EXPECT_NE(o.out.find(want), std::string::npos) << json << " -> " << o.out;
    EXPECT_NE(o.out.find(path), std::string::npos) << o.out;
    EXPECT_EQ(o.out.back(), '\n');
  }
  // UserDataFor("x") + ".absent" names a file that was never written, so the read error carries
  // its path followed by ": ".
  Outcome o = RunWith(UserDataFor("x") + ".absent");
  EXPECT_EQ(o.code, 1);
  EXPECT_NE(o.out.find(".absent: "), std::string::npos) << o.out;
  o = RunWith(UserData("{\"FernleafNucleusZip\": 42}"));
  EXPECT_NE(o.out.find("must be a text, found number"), std::string::npos) << o.out;
}

// The expected usage text is exact. An unknown flag and a flag without a value give code 2 with
// nothing on `out`, while -h and -help give code 0 with only the usage on `err`.
TEST_F(ProbeTest, CommandLine) {
  std::string user_data = UserDataFor(Zip("n.zip", {{kProps, "nucleus.version=2.4.0\n"}}));
  const std::string usage =
      "Usage of vetraprobe:\n"
      "  -userdata-configfile string\n"
      "    \tpath to user data config file (default \"../../../configs/userdata.json\")\n";

  Outcome o = Run({"-userdata-configfile", user_data});
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "2.4.0\n");

  o = Run({"-bogus", "-userdata-configfile", user_data});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err, "flag provided but not defined: -bogus\n" + usage);

  o = Run({"-userdata-configfile"});
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.err, "flag needs an argument: -userdata-configfile\n" + usage);

  for (const char* help : {"-h", "-help"}) {
    o = Run({help});
    EXPECT_EQ(o.code, 0);
    EXPECT_EQ(o.out, "");
    EXPECT_EQ(o.err, usage);
  }
}

// The installed program, run the way the runner runs it: from the suite's folder.
class ProbeBinaryTest : public ProbeTest {
 protected:
  // The child redirects descriptors 1 and 2 to files and changes into `cwd` before execv. It exits
  // with 126 if that setup fails and 127 if execv returns. The parent maps a death by signal to
  // 128 plus the signal number. Each Exec truncates the same two files, so every outcome holds
  // only its own run.
  Outcome Exec(const std::string& program, const std::vector<std::string>& args, const std::string& cwd) {
    std::string out_file = dir_.File("stdout"), err_file = dir_.File("stderr");
    pid_t pid = fork();
    if (pid == 0) {
      int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0 || chdir(cwd.c_str()) != 0) _exit(126);
      std::vector<char*> argv{const_cast<char*>(program.c_str())};
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(program.c_str(), argv.data());
      _exit(127);
    }
    Outcome o;
    int status = 0;
    EXPECT_EQ(waitpid(pid, &status, 0), pid);
    o.code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    o.out = base::file::ReadFile(out_file).value_or("");
    o.err = base::file::ReadFile(err_file).value_or("");
    return o;
  }
};

TEST_F(ProbeBinaryTest, FromSuiteFolderWithDefaultUserData) {
  std::string root = dir_.File("install");
  std::string suite = base::path::Join(root, "tests", "FLV2Q_2.0.1", "suite");
  ASSERT_TRUE(base::file::MkdirAll(suite));
  ASSERT_TRUE(base::file::MkdirAll(base::path::Join(root, "configs")));
  std::string program = base::path::Join(suite, "vetraprobe");
  ASSERT_TRUE(base::file::WriteFile(program, *base::file::ReadFile(VETRAPROBE_BINARY), 0755));

  std::string zip = Zip("fernleaf-nucleus.zip", {{kRecipe, "ComponentVersion: 2.5.0\n"},
                                                 {kProps, "nucleus.version=2.4.0\n"}});
  ASSERT_TRUE(base::file::WriteFile(base::path::Join(root, "configs", "userdata.json"),
                                    "{\"FernleafNucleusZip\": \"" + zip + "\"}"));

  Outcome o = Exec(program, {}, suite);
  EXPECT_EQ(o.code, 0) << o.out << o.err;
  EXPECT_EQ(o.out, "2.4.0\n");
  EXPECT_EQ(o.err, "");

  // Elsewhere, the default path finds nothing.
  o = Exec(program, {}, root);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out.rfind("open ../../../configs/userdata.json: ", 0), 0u) << o.out;

  o = Exec(program, {"-userdata-configfile", base::path::Join(root, "configs", "userdata.json")}, root);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "2.4.0\n");

  o = Exec(program, {"-userdata-configfile=" + UserDataFor(dir_.File("missing.zip"))}, root);
  EXPECT_EQ(o.code, 1);
  EXPECT_EQ(o.out, "file name could not parsed from the path provided " + dir_.File("missing.zip") + "\n");
  EXPECT_NE(o.err.find("level=error"), std::string::npos) << o.err;

  o = Exec(program, {"-no-such-flag"}, suite);
  EXPECT_EQ(o.code, 2);
  EXPECT_EQ(o.out, "");
  // The usage line names the program as given in argv[0], here the full path.
  EXPECT_EQ(o.err, "flag provided but not defined: -no-such-flag\nUsage of " + program +
                       ":\n  -userdata-configfile string\n    \tpath to user data config file (default "
                       "\"../../../configs/userdata.json\")\n");

  // Two leading dashes are accepted for help as well.
  o = Exec(program, {"--help"}, suite);
  EXPECT_EQ(o.code, 0);
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(o.err.rfind("Usage of " + program + ":\n", 0), 0u) << o.err;
}

}  // namespace
}  // namespace vetraprobe
