// The emulator's view of one HTTP exchange, independent of the server library: the request
// as received (raw target, headers in order) and the reply a handler builds.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace emulator {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

struct EmuRequest {
  std::string method;
  std::string target;  // raw request target: path and query as sent
  std::string path;    // raw path part of the target
  std::string query;   // raw query part, without "?"
  HeaderList headers;  // as received, names in the sender's spelling
  std::string body;

  // First value of a header (names compared without case), "" when absent.
  std::string Header(std::string_view name) const;
  bool HasHeader(std::string_view name) const;
};

struct EmuResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
  std::string error_code;  // the "Code" of an error reply, for the operation log

  void SetHeader(std::string_view name, std::string_view value);
  bool HasHeader(std::string_view name) const;

  // A JSON reply.
  static EmuResponse Json(int status, std::string body);
  // {"Code": code, "Message": message} with that status.
  static EmuResponse Error(int status, std::string code, std::string message);
};

// Splits "path?query" into its raw parts.
void SplitTarget(std::string_view target, std::string& path, std::string& query);

}  // namespace emulator
