// fernleaf-cli: the runtime's local command-line tool. It talks to the running runtime over
// its control socket (root only).
//
//   fernleaf-cli [--flcRootPath R] deployment create [--recipeDir D] [--artifactDir A]
//                                   [--merge name=version]... [--remove name]...
//   fernleaf-cli [--flcRootPath R] deployment status --deploymentId ID | deployment list
//   fernleaf-cli [--flcRootPath R] component details --name N | component list
//   fernleaf-cli [--flcRootPath R] component restart --names N[,N...] | component stop --names N[,N...]
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/format.h"
#include "base/path.h"
#include "base/strings.h"
#include "ipc.h"

namespace {

using Json = nlohmann::json;

constexpr const char* kUsage =
    "usage: fernleaf-cli [--flcRootPath R] <command>\n"
    "  deployment create [--recipeDir D] [--artifactDir A] [--merge name=version]... [--remove name]...\n"
    "  deployment status --deploymentId ID\n"
    "  deployment list\n"
    "  component details --name N\n"
    "  component list\n"
    "  component restart --names N[,N...]\n"
    "  component stop --names N[,N...]\n";

// Holds the positional words such as "deployment create", the installation root from --flcRootPath
// or --root, and every other flag, with repeats kept in the order they appeared.
struct CommandLine {
  std::string root;
  std::vector<std::string> words;
  std::multimap<std::string, std::string> flags;
  // Returns one occurrence's value, or "" when the flag is absent or given empty.
  std::string Flag(const std::string& name) const {
    auto it = flags.find(name);
    return it == flags.end() ? "" : it->second;
  }
  // Merges all occurrences and their comma lists, trimming each part. For example, --names "a, b"
  // --names ",c" gives a, b, c, and blank parts are dropped.
  std::vector<std::string> All(const std::string& name) const {
    std::vector<std::string> out;
    auto [b, e] = flags.equal_range(name);
    for (auto it = b; it != e; ++it)
      for (const auto& part : base::Split(it->second, ","))
        if (!base::TrimSpace(part).empty()) out.push_back(base::TrimSpace(part));
    return out;
  }
};

base::Result<CommandLine> Parse(int argc, char** argv) {
  CommandLine c;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (!base::HasPrefix(arg, "-")) {
      c.words.push_back(arg);
      continue;
    }
    // Any number of leading dashes is accepted, so -merge and --merge name the same flag.
    std::string name = arg.substr(arg.find_first_not_of('-'));
    std::string value;
    if (auto eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    } else {
      // A flag without "=" takes the next argument as its value, whatever it looks like. So
      // "--help" alone at the end fails here, and main answers with the usage and exit code 2.
      if (i + 1 >= argc) return base::Err(base::Sprintf("%v needs a value", arg));
      value = argv[++i];
    }
    if (name == "flcRootPath" || name == "root") {
      c.root = value;
    } else {
      c.flags.emplace(name, value);
    }
  }
  return c;
}

// The root of the installation this tool belongs to: <root>/bin or <root>/alts/current/distro/bin.
std::string DefaultRoot() {
  auto dir = base::path::ExecutableDir();
  if (!dir) return "";
  std::string d = base::path::Dir(*dir);
  // "/alts/current/distro" is 20 characters, so "/opt/fl/alts/current/distro" gives "/opt/fl". If
  // ExecutableDir fails, the root stays empty.
  if (base::HasSuffix(d, "/alts/current/distro")) return d.substr(0, d.size() - 20);
  return d;
}

base::Result<Json> Call(const std::string& root, const Json& request) {
  // Each request is one JSON text sent over the root's control socket, allowing 120 seconds for
  // the reply.
  auto reply = standin::IpcCall(standin::ControlSocketPath(root), request.dump(), std::chrono::seconds(120));
  if (!reply) return base::Err(reply.error());
  // Parsing without exceptions marks bad text as discarded. A reply counts only if it is an object
  // whose "ok" is true; otherwise its "error" text, or a generic one, becomes the error.
  Json j = Json::parse(*reply, nullptr, false);
  if (j.is_discarded() || !j.is_object()) return base::Err("the runtime sent a reply that is not JSON");
  if (!j.value("ok", false)) return base::Err(j.value("error", std::string("the runtime refused the request")));
  return j;
}

// Missing fields print as empty text, and a missing configuration prints as "{}".
void PrintComponent(const Json& c) {
  std::cout << "Component Name: " << c.value("componentName", "") << "\n"
            << "    Version: " << c.value("version", "") << "\n"
            << "    State: " << c.value("state", "") << "\n"
            << "    Configuration: " << c.value("configuration", "{}") << "\n";
}

// An empty path stays empty, so absent directory flags are sent as "". A relative path is made
// absolute against this tool's working directory.
base::Status Absolute(std::string& path) {
  if (path.empty()) return base::Ok();
  auto abs = base::path::Abs(path);
  if (!abs) return base::Err(abs.error());
  path = *abs;
  return base::Ok();
}

base::Status RunCommand(const CommandLine& c) {
  std::string root = c.root.empty() ? DefaultRoot() : c.root;
  if (auto s = Absolute(root); !s) return s;
  std::string group = c.words.size() > 0 ? c.words[0] : "";
  std::string cmd = c.words.size() > 1 ? c.words[1] : "";
  if (group == "deployment" && cmd == "create") {
    Json req = {{"op", "CreateLocalDeployment"}};
    std::string recipe_dir = c.Flag("recipeDir"), artifact_dir = c.Flag("artifactDir");
    if (auto s = Absolute(recipe_dir); !s) return s;
    if (auto s = Absolute(artifact_dir); !s) return s;
    req["recipeDir"] = recipe_dir;
    req["artifactDir"] = artifact_dir;
    req["merge"] = Json::object();
    for (const auto& m : c.All("merge")) {
      auto kv = base::SplitN2(m, "=");
      // Each --merge value must give base::SplitN2 two non-empty parts, or the command fails
      // before anything is sent. A later merge of the same name overwrites an earlier one.
      if (kv.size() != 2 || kv[0].empty() || kv[1].empty())
        return base::Err(base::Sprintf("--merge takes name=version, not %q", m));
      req["merge"][kv[0]] = kv[1];
    }
    // "remove" is always sent as an array, which is empty when no --remove is given.
    req["remove"] = c.All("remove");
    auto r = Call(root, req);
    if (!r) return base::Err(r.error());
    std::cout << "Local deployment submitted! Deployment Id: " << r->value("deploymentId", "") << "\n";
    return base::Ok();
  }
  if (group == "deployment" && (cmd == "status" || cmd == "list")) {
    Json req = cmd == "list" ? Json{{"op", "ListDeployments"}}
                             : Json{{"op", "GetDeploymentStatus"}, {"deploymentId", c.Flag("deploymentId")}};
    auto r = Call(root, req);
    if (!r) return base::Err(r.error());
    // A single status reply is wrapped in a one-element array so one loop prints both commands.
    // The message appears in parentheses only when it is non-empty.
    Json list = cmd == "list" ? (*r)["deployments"] : Json::array({*r});
    for (const auto& d : list) {
      std::cout << d.value("deploymentId", "") << ": " << d.value("status", "");
      if (!d.value("message", "").empty()) std::cout << " (" << d.value("message", "") << ")";
      std::cout << "\n";
    }
    return base::Ok();
  }
  if (group == "component" && cmd == "details") {
    if (c.Flag("name").empty()) return base::Err("component details needs --name");
    auto r = Call(root, {{"op", "GetComponentDetails"}, {"name", c.Flag("name")}});
    if (!r) return base::Err(r.error());
    PrintComponent(*r);
    return base::Ok();
  }
  if (group == "component" && cmd == "list") {
    auto r = Call(root, {{"op", "ListComponents"}});
    if (!r) return base::Err(r.error());
    for (const auto& comp : (*r)["components"]) PrintComponent(comp);
    return base::Ok();
  }
  if (group == "component" && (cmd == "restart" || cmd == "stop")) {
    auto names = c.All("names");
    if (names.empty()) return base::Err(base::Sprintf("component %v needs --names", cmd));
    // Sends one request per name, in order. The first refusal ends the command, and the names
    // before it have already been restarted or stopped.
    for (const auto& n : names) {
      auto r = Call(root, {{"op", cmd == "restart" ? "RestartComponent" : "StopComponent"}, {"name", n}});
      if (!r) return base::Err(r.error());
    }
    return base::Ok();
  }
  // The message quotes all the positional words, so "component" alone reads as unknown too.
  return base::Err(base::Sprintf("unknown command %q", base::Join(c.words, " ")));
}

}  // namespace

int main(int argc, char** argv) {
  auto c = Parse(argc, argv);
  if (!c) {
    std::cerr << c.error().message() << "\n" << kUsage;
    return 2;
  }
  // Flag("help") is non-empty only when help is given a value, such as --help=1.
  if (c->words.empty() || c->Flag("help") != "") {
    std::cerr << kUsage;
    return 2;
  }
  // Exit code 2 means a command-line problem or a usage request, 1 means the runtime call or its
  // checks failed, and 0 means success.
  if (auto s = RunCommand(*c); !s) {
    std::cerr << "Error: " << s.error().message() << "\n";
    return 1;
  }
  return 0;
}
