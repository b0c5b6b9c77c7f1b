/*
 * Shared plumbing of the JSON services. Match maps a path of exactly one segment under /<name>/ to
 * an operation. Serve runs the registered handler under the cloud's lock, after the authorization
 * check. The state methods copy, replace or reset the single CloudState member that `part_` points
 * at.
 */
#include "json_service.h"

namespace emulator {

using nlohmann::json;

JsonService::JsonService(CloudState& cloud, std::string name, json CloudState::*part)
    : cloud_(cloud), name_(std::move(name)), part_(part) {}

void JsonService::Register(std::string operation, Operation op) { operations_[std::move(operation)] = std::move(op); }

std::optional<Route> JsonService::Match(const EmuRequest& request) const {
  const std::string prefix = "/" + name_ + "/";
  if (!request.path.starts_with(prefix)) return std::nullopt;
  std::string op = request.path.substr(prefix.size());
  // "/iot/CreateThing" yields operation CreateThing, while "/iot/" and "/iot/a/b" match nothing.
  if (op.empty() || op.find('/') != std::string::npos) return std::nullopt;
  return Route{name_, op, name_, Auth::kSignature};
}

EmuResponse JsonService::Serve(const Route& route, const EmuRequest& request, const CallContext& context) {
  // Method and operation are checked before the body is parsed, so these errors come ahead of any
  // body error.
  if (request.method != "POST") return EmuResponse::Error(405, "MethodNotAllowed", "operations take POST");
  auto op = operations_.find(route.operation);
  if (op == operations_.end()) {
    return EmuResponse::Error(404, "UnknownOperationException", "no operation " + name_ + "/" + route.operation);
  }
  return RunOperation([&] {
    Args args(request.body);
    // Authorization runs under the same lock and before the handler, so a refused call changes
    // nothing.
    std::lock_guard lock(cloud_.mu);
    cloud_.Authorize(context, name_ + ":" + route.operation, ResourceOf(route.operation, args));
    return op->second(args, context);
  });
}

json JsonService::SaveState() const {
  std::lock_guard lock(cloud_.mu);
  return cloud_.*part_;
}

base::Status JsonService::LoadState(const json& state) {
  if (!state.is_object()) return base::Err("the state must be an object");
  std::lock_guard lock(cloud_.mu);
  // Only top-level members are merged: a member absent from `state` keeps its Empty value, and a
  // present one replaces that value whole.
  json merged = Empty();
  for (auto it = state.begin(); it != state.end(); ++it) merged[it.key()] = *it;
  cloud_.*part_ = std::move(merged);
  return base::Ok();
}

void JsonService::Reset() {
  std::lock_guard lock(cloud_.mu);
  cloud_.*part_ = Empty();
}

}  // namespace emulator
