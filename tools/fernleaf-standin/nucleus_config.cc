/*
 * Turns the runtime's YAML start-up file into a NucleusConfig and writes the file the installer
 * leaves. Parsing walks two fixed paths, system and services.<nucleus>.configuration, with Child,
 * which yields an empty node for an absent or null key and an error for anything but a mapping.
 * ReadText copies a scalar and otherwise leaves the default in place. An empty node passed back
 * into either helper returns nothing, so a missing parent makes every key below it absent rather
 * than an error. Errors name the dotted path of the offending key.
 */
#include "nucleus_config.h"

#include <yaml-cpp/yaml.h>

#include "base/file.h"
#include "base/format.h"

namespace standin {
namespace {

// Text of a scalar at `node[key]`; absent or null keeps `out`.
base::Status ReadText(const YAML::Node& node, const char* key, const std::string& where, std::string& out) {
  // An empty node from Child lands here, so keys under an absent parent count as absent.
  if (!node || !node.IsMap()) return base::Ok();
  YAML::Node v = node[key];
  if (!v || v.IsNull()) return base::Ok();
  // Numbers and booleans are scalars too, so thingName: 5 is read as the text "5".
  if (!v.IsScalar()) return base::Err(base::Sprintf("%v.%v must be a text value", where, key));
  out = v.Scalar();
  return base::Ok();
}

base::Result<YAML::Node> Child(const YAML::Node& node, const char* key, const std::string& where) {
  if (!node || !node.IsMap()) return YAML::Node();
  YAML::Node v = node[key];
  if (!v || v.IsNull()) return YAML::Node();
  if (!v.IsMap()) return base::Err(base::Sprintf("%v.%v must be a mapping", where, key));
  return v;
}

}  // namespace

base::Result<NucleusConfig> ParseNucleusConfig(std::string_view yaml_text) {
  YAML::Node doc;
  try {
    doc = YAML::Load(std::string(yaml_text));
  } catch (const YAML::Exception& e) {
    return base::Err(base::Sprintf("config is not valid YAML: %v", e.what()));
  }
  NucleusConfig c;
  // An empty document, or one holding only null, yields all defaults.
  if (!doc || doc.IsNull()) return c;
  if (!doc.IsMap()) return base::Err("config must be a mapping");

  auto system = Child(doc, "system", "config");
  if (!system) return base::Err(system.error());
  // Each pair names a key and the field it fills; the first bad key ends the parse.
  for (auto [key, out] : {std::pair{"rootpath", &c.root_path}, {"thingName", &c.thing_name},
                          {"privateKeyPath", &c.private_key_path}, {"rootCaPath", &c.root_ca_path},
                          {"certificateFilePath", &c.certificate_file_path}}) {
    if (auto s = ReadText(*system, key, "system", *out); !s) return base::Err(s.error());
  }

  auto services = Child(doc, "services", "config");
  if (!services) return base::Err(services.error());
  // The nucleus entry is looked up by the component's full dotted name as a single map key.
  auto nucleus = Child(*services, kNucleusComponent, "services");
  if (!nucleus) return base::Err(nucleus.error());
  const std::string where = std::string("services.") + kNucleusComponent + ".configuration";
  auto conf = Child(*nucleus, "configuration", std::string("services.") + kNucleusComponent);
  if (!conf) return base::Err(conf.error());
  for (auto [key, out] : {std::pair{"nimbusRegion", &c.region}, {"envStage", &c.env_stage},
                          {"iotCredEndpoint", &c.iot_cred_endpoint}, {"iotDataEndpoint", &c.iot_data_endpoint},
                          {"iotRoleAlias", &c.iot_role_alias}}) {
    if (auto s = ReadText(*conf, key, where, *out); !s) return base::Err(s.error());
  }
  std::string polling;
  // The period is read as text and converted here, so a YAML value of 1 arrives as "1".
  if (auto s = ReadText(*conf, "deploymentPollingFrequencySeconds", where, polling); !s) return base::Err(s.error());
  if (!polling.empty()) {
    int v = 0;
    size_t used = 0;
    try {
      // stoi skips leading spaces, stops at the first non-digit and reports through `used` how far
      // it got: for "1s" used is 1 of 2 and the value is refused. No digits or an out-of-range
      // number throws, which sets used to 0; "0" parses fully but fails v <= 0.
      v = std::stoi(polling, &used);
    } catch (const std::exception&) {
      used = 0;
    }
    if (used != polling.size() || v <= 0)
      return base::Err(base::Sprintf("%v.deploymentPollingFrequencySeconds must be a positive whole number, not %q",
                                     where, polling));
    c.deployment_polling_seconds = v;
  }
  auto run_with = Child(*conf, "runWithDefault", where);
  if (!run_with) return base::Err(run_with.error());
  // When runWithDefault is absent, run_with is an empty node and posix_user keeps its empty
  // default.
  if (auto s = ReadText(*run_with, "posixUser", where + ".runWithDefault", c.posix_user); !s) return base::Err(s.error());
  return c;
}

base::Result<NucleusConfig> LoadNucleusConfig(const std::string& path) {
  auto text = base::file::ReadFile(path);
  if (!text) return base::Err(text.error());
  auto c = ParseNucleusConfig(*text);
  // Read errors pass through unchanged; parse errors go through Wrap with the file's path.
  if (!c) return base::Err(c.error().Wrap(path));
  return c;
}

std::string InitialConfigYaml(const std::string& root, const std::string& region, const std::string& posix_user) {
  // Written through the emitter so that any value is quoted as YAML needs.
  YAML::Emitter out;
  out << YAML::BeginDoc << YAML::BeginMap;
  out << YAML::Key << "system" << YAML::Value << YAML::BeginMap << YAML::Key << "rootpath" << YAML::Value << root
      << YAML::EndMap;
  out << YAML::Key << "services" << YAML::Value << YAML::BeginMap;
  // The main service with an empty flow map emits lifecycle: {}, the same form as in the
  // provisioned file.
  out << YAML::Key << "main" << YAML::Value << YAML::BeginMap << YAML::Key << "lifecycle" << YAML::Value
      << YAML::Flow << YAML::BeginMap << YAML::EndMap << YAML::EndMap;
  out << YAML::Key << kNucleusComponent << YAML::Value << YAML::BeginMap << YAML::Key << "configuration"
      << YAML::Value << YAML::BeginMap;
  out << YAML::Key << "nimbusRegion" << YAML::Value << region;
  out << YAML::Key << "runWithDefault" << YAML::Value << YAML::BeginMap << YAML::Key << "posixUser" << YAML::Value
      << posix_user << YAML::EndMap;
  out << YAML::EndMap << YAML::EndMap << YAML::EndMap << YAML::EndMap;
  // A line break is appended to end the file.
  return std::string(out.c_str()) + "\n";
}

}  // namespace standin
