// Scripted replies: for the next N calls of an operation, answer with a given status, body
// and headers instead of serving it. Entries of one operation are used in the order given.
#pragma once

#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "http_types.h"

namespace emulator {

struct ScriptedReply {
  std::string service;
  std::string operation;  // "*" matches every operation of the service
  EmuResponse response;
  int remaining = 1;  // -1: every call from now on
};

class FaultScript {
 public:
  // Reads {"service", "operation", "status", "code", "message", "body" | "bodyText", "headers",
  // "count"}; without a body the reply is {"Code": code, "Message": message}.
  base::Status AddJson(const nlohmann::json& entry);
  // The reply for this call, if one is scripted; uses up one call of it.
  std::optional<EmuResponse> Take(const std::string& service, const std::string& operation);

  nlohmann::json ToJson() const;
  base::Status LoadJson(const nlohmann::json& entries);
  void Clear();

 private:
  mutable std::mutex mu_;
  std::vector<ScriptedReply> entries_;
  std::vector<nlohmann::json> sources_;  // the entries as given, for listing and saving
};

}  // namespace emulator
