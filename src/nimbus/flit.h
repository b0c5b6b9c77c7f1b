// Flit, the serverless function service ("flit"): functions, their published versions and
// deletion, with their request and reply records.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "nimbus/api_error.h"
#include "nimbus/record.h"
#include "nimbus/service_client.h"

namespace nimbus::flit {

struct FunctionCode {
  // The code package travels as Bytes inside the request's Code member.
  Bytes zip_file{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("ZipFile", s.zip_file);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct CreateFunctionInput {
  std::string function_name{};
  // Role, handler and runtime are plain strings; nothing in this record checks their form.
  std::string role{};  // role ZID
  std::string handler{};
  std::string runtime{};
  FunctionCode code{};
  // Left false unless set; Members visits it even when false.
  bool publish = false;
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("FunctionName", s.function_name);
    v("Role", s.role);
    v("Handler", s.handler);
    v("Runtime", s.runtime);
    v("Code", s.code);
    v("Publish", s.publish);
  }
  std::string String() const { return PrintRecord(*this); }
};

// The reply of CreateFunction ("$LATEST", or "1" when published) and PublishVersion.
struct FunctionVersionOutput {
  std::string function_name{};
  std::string function_zid{};
  std::string version{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // All three reply members are marked kRequired.
    v("FunctionName", s.function_name, kRequired);
    v("FunctionZid", s.function_zid, kRequired);
    v("Version", s.version, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// GetFunction, PublishVersion and DeleteFunction.
struct FunctionNameInput {
  std::string function_name{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("FunctionName", s.function_name);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct FunctionConfiguration {
  std::string function_name{};
  std::string function_zid{};
  std::string handler{};
  std::string runtime{};
  std::string role{};
  std::string version{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    // Only the name and ZID are marked kRequired; handler, runtime, role and version are not.
    v("FunctionName", s.function_name, kRequired);
    v("FunctionZid", s.function_zid, kRequired);
    v("Handler", s.handler);
    v("Runtime", s.runtime);
    v("Role", s.role);
    v("Version", s.version);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct GetFunctionOutput {
  // The configuration sits one level down under the Configuration key, so callers read
  // out.configuration.
  FunctionConfiguration configuration{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Configuration", s.configuration, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

// A list entry carries only the name and ZID, both required; GetFunction returns the rest.
struct FunctionSummary {
  std::string function_name{};
  std::string function_zid{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("FunctionName", s.function_name, kRequired);
    v("FunctionZid", s.function_zid, kRequired);
  }
  std::string String() const { return PrintRecord(*this); }
};

struct ListFunctionsOutput {
  // Functions is marked kRequired; NextToken is optional, so its absence stays distinct from an
  // empty token.
  std::vector<FunctionSummary> functions{};
  std::optional<std::string> next_token{};
  template <typename S, typename V>
  static void Members(S& s, V& v) {
    v("Functions", s.functions, kRequired);
    v("NextToken", s.next_token);
  }
  std::string String() const { return PrintRecord(*this); }
};

// Same shape as the Fernleaf client: one ServiceClient bound to "flit", with const methods
// forwarding through it.
class Client {
 public:
  // The session is moved into the service client.
  explicit Client(Session session) : service_(std::move(session), "flit") {}

  ApiResult<FunctionVersionOutput> CreateFunction(const CreateFunctionInput& in) const;
  ApiResult<GetFunctionOutput> GetFunction(const FunctionNameInput& in) const;
  ApiResult<FunctionVersionOutput> PublishVersion(const FunctionNameInput& in) const;
  ApiResult<Empty> DeleteFunction(const FunctionNameInput& in) const;
  ApiResult<ListFunctionsOutput> ListFunctions(const ListInput& in) const;

  const Session& session() const { return service_.session(); }

 private:
  ServiceClient service_;
};

}  // namespace nimbus::flit
