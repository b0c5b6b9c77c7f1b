// Function components: what the runtime makes of a Flit function the cloud deploys (its
// handler, Java runtime, event-source topics and time-out), the package it stages for it (a
// recipe whose Run step is the function host, the function's code, and flit.json describing
// the function to the host), and reading that description back.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace standin {

inline constexpr const char* kFlitManifestFile = "flit.json";
inline constexpr const char* kFlitCodeFile = "function.zip";
inline constexpr const char* kFlitHostProgram = "fernleaf-flit";
inline constexpr const char* kFlitInvokerJar = "flit-invoke.jar";

struct FlitFunctionManifest {
  std::string component_name, component_version;
  std::string function_name, function_version;
  std::string handler;  // "package.Class::method"; a class alone means its handleRequest
  std::string runtime;  // "java8", "java11", ...
  std::vector<std::string> topics;
  int timeout_seconds = 3;
};

// Checks what the cloud sent: a function name usable as a file name, a Java handler, a Java
// runtime, IOT_NEXUS event sources with a topic, a time-out of 1 to 900 seconds.
// `parameters_json` is the component's ComponentFlitParameters.
base::Result<FlitFunctionManifest> MakeFlitManifest(const std::string& component_name, const std::string& component_version,
                                            const std::string& function_name, const std::string& function_version,
                                            const std::string& handler, const std::string& runtime,
                                            const std::string& parameters_json);

// The Run step of every function component: the function host on its flit.json.
std::string FlitRunScript();
// The recipe (JSON) of the function's component, with FlitRunScript as its Run step.
std::string FlitRecipe(const FlitFunctionManifest& manifest);
std::string FlitManifestJson(const FlitFunctionManifest& manifest);
base::Result<FlitFunctionManifest> ParseFlitManifest(std::string_view json);

// The function's name when `artifacts_dir` holds a function package; its output goes to
// logs/<function name>.log. nullopt for any other component.
std::optional<std::string> FlitFunctionNameIn(const std::string& artifacts_dir);

}  // namespace standin
