/*
 * Implements the client of the runner's local HTTP API. Each request record is encoded into a JSON
 * object with every member present, the secret and unique id are added, and the text is POSTed to
 * the runner on localhost. The reply envelope carries an errorMessage and a data member; the data
 * is decoded into the matching reply record, and non-2xx statuses become Non2xxResponseError with
 * a message taken from the body. The execute operations and context lookups then turn time-outs,
 * non-zero exit codes and unresolved paths into typed errors that still carry the decoded reply.
 * The client's only state is three const strings and one Transport used by every call.
 */
#include "vetraclient/client.h"

#include <cstdlib>

#include "base/crypto.h"
#include "base/format.h"
#include "base/json.h"
#include "vetraclient/transport.h"

namespace vetraclient {

using Json = base::json::Json;

// Dumping a JSON string gives quoted, escaped text, so JsonString("hi") yields "\"hi\"", ready to
// be used as an extra definition.
std::string JsonString(std::string_view text) { return base::json::Dump(Json(std::string(text))); }

namespace {

// ---- Encoding: every member is written, unset ones as null.

Json Nullable(const std::vector<std::string>& v) { return v.empty() ? Json(nullptr) : Json(v); }
// Empty containers go out as null rather than [] or {}, so the runner cannot tell an empty list
// from an unset one.
Json Nullable(const std::map<std::string, std::string>& m) { return m.empty() ? Json(nullptr) : Json(m); }
// Bytes travel as base64 text, so "ab" is sent as "YWI=". An unset optional is sent as null.
Json Bytes(const std::optional<std::string>& b) {
  return b ? Json(base::Base64Encode(*b)) : Json(nullptr);
}

// Each definition is parsed so that it is sent as a JSON value, not as a string. The first text
// that fails to parse aborts the whole encoding, so a bad definition fails before any request is
// made.
base::Result<Json> Defs(const JsonDefs& defs) {
  if (defs.empty()) return Json(nullptr);
  Json out = Json::object();
  for (const auto& [name, text] : defs) {
    auto value = base::json::Parse(text);
    if (!value) return std::unexpected(value.error());
    out[name] = std::move(*value);
  }
  return out;
}

// The timeout is a nanoseconds duration, so count() sends nanoseconds: 200 ms goes out as
// 200000000.
Json Encode(const ExecuteOnHostRequest& r) {
  return {{"command",
           {{"timeout", r.Command.Timeout.count()},
            {"cmd", r.Command.Cmd},
            {"args", Nullable(r.Command.Args)},
            {"envVars", Nullable(r.Command.EnvVars)}}},
          {"stdOutFile", r.StdOutFile},
          {"stdErrFile", r.StdErrFile}};
}

Json Encode(const CopyToDeviceRequest& r) {
  return {{"deviceName", r.DeviceName}, {"sourcePath", r.SourcePath}, {"targetPath", r.TargetPath}, {"useSudo", r.UseSudo}};
}

Json Encode(const ExecuteOnDeviceRequest& r) {
  return {{"deviceName", r.DeviceName},
          {"command",
           {{"commandLine", r.Command.CommandLine},
            {"envVars", Nullable(r.Command.EnvVars)},
            {"timeout", r.Command.Timeout.count()}}},
          {"stdin", Bytes(r.StdIn)}};
}

Json Encode(const ReadFromDeviceRequest& r) { return {{"deviceName", r.DeviceName}, {"command", r.Command}}; }

// The four optional parts start as null and are overwritten only when set, so every result carries
// the same set of keys.
Json Encode(const SendResultRequest& r) {
  const TestResult& t = r.TestResult;
  Json j = {{"testCategoryName", t.TestCategoryName},
            {"testCaseName", t.TestCaseName},
            {"failure", nullptr},
            {"error", nullptr},
            {"skipped", nullptr},
            {"passed", t.Passed},
            {"duration", nullptr}};
  if (t.Failure) j["failure"] = {{"type", t.Failure->Type}, {"message", t.Failure->Message}};
  if (t.Error) j["error"] = {{"type", t.Error->Type}, {"message", t.Error->Message}};
  if (t.Skipped) j["skipped"] = {{"message", t.Skipped->Message}};
  if (t.Duration) j["duration"] = *t.Duration;
  return {{"testResult", std::move(j)}};
}

// ---- Decoding of the reply records.

base::Status DecodeBytes(const Json& obj, std::string_view key, std::string& out) {
  // A missing key leaves `out` unchanged and succeeds. A present key must be a string holding
  // base64, and a decoding failure is passed on to the caller.
  const Json* m = base::json::FindMember(obj, key);
  if (!m) return base::Ok();
  if (!m->is_string()) return base::json::TypeError(*m, key, "[]uint8");
  auto decoded = base::Base64Decode(m->get_ref<const std::string&>());
  if (!decoded) return std::unexpected(decoded.error());
  out = std::move(*decoded);
  return base::Ok();
}

base::Status Decode(const Json& j, ExecuteOnHostResponse& r) {
  return base::json::ObjectDecoder(j)
      .Field("exitCode", r.ExitCode)
      .Field("timedOut", r.TimedOut)
      .Field("stdOutFile", r.StdOutFile)
      .Field("stdErrFile", r.StdErrFile)
      .status();
}

base::Status Decode(const Json& j, CopyToDeviceResponse&) { return base::json::ObjectDecoder(j).status(); }
base::Status Decode(const Json& j, SendResultResponse&) { return base::json::ObjectDecoder(j).status(); }

base::Status Decode(const Json& j, ExecuteOnDeviceResponse& r) {
  // The flags are read first, so a malformed exitCode stops decoding before any base64 work. The
  // stdout and stderr members are each optional.
  if (auto s = base::json::ObjectDecoder(j).Field("exitCode", r.ExitCode).Field("timedOut", r.TimedOut).status(); !s)
    return s;
  if (auto s = DecodeBytes(j, "stdout", r.StdOut); !s) return s;
  return DecodeBytes(j, "stderr", r.StdErr);
}

base::Status Decode(const Json& j, ReadFromDeviceResponse& r) {
  if (auto s = base::json::ObjectDecoder(j).Field("eof", r.Eof).status(); !s) return s;
  return DecodeBytes(j, "bytes", r.Bytes);
}

base::Status Decode(const Json& j, PollForNotificationsResponse& r) {
  return base::json::ObjectDecoder(j).Field("cancellationRequested", r.CancellationRequested).status();
}

base::Status Decode(const Json& j, GetContextValueResponse& r) {
  base::json::ObjectDecoder d(j);
  d.Field("encounteredJsonPaths", r.EncounteredJsonPaths).Field("unresolvedJsonPaths", r.UnresolvedJsonPaths);
  if (!d.status()) return d.status();
  // Value is emplaced only when the key exists, so it stays nullopt when the runner found nothing.
  // When present, it holds the decoded bytes, which are the JSON text of the found value.
  if (base::json::FindMember(j, "value")) {
    r.Value.emplace();
    return DecodeBytes(j, "value", *r.Value);
  }
  return base::Ok();
}

// The envelope of every reply: the runner's errorMessage beside the decoded data. Typed errors
// take errorMessage as their text.
template <typename D>
struct Wrapper {
  std::string ErrorMessage;
  D Data;
};

class client : public Client {
 public:
  // Only the port changes the URL; the host is always localhost, reached over plain HTTP.
  client(std::string port, std::string secret, std::string uniqueId)
      : url_("http://localhost:" + port), secret_(std::move(secret)), uniqueId_(std::move(uniqueId)) {}

  Result<CopyToDeviceResponse> CopyToDevice(const CopyToDeviceRequest& request) override {
    auto w = Call<CopyToDeviceResponse>("/copyToDevice/v1", Encode(request));
    if (!w) return std::unexpected(w.error());
    return w->Data;
  }

  Result<ExecuteOnDeviceResponse> ExecuteOnDevice(const ExecuteOnDeviceRequest& request) override {
    auto w = Call<ExecuteOnDeviceResponse>("/executeOnDevice/v1", Encode(request));
    if (!w) return std::unexpected(w.error());
    // The time-out is checked before the exit code, so a reply with both set yields the timed-out
    // error.
    if (w->Data.TimedOut) return std::unexpected(Error(ExecuteOnDeviceCommandTimedOutError{w->ErrorMessage, w->Data}));
    if (w->Data.ExitCode != 0)
      return std::unexpected(Error(ExecuteOnDeviceCommandFailedError{w->ErrorMessage, w->Data}));
    return w->Data;
  }

  Result<ExecuteOnHostResponse> ExecuteOnHost(const ExecuteOnHostRequest& request) override {
    auto w = Call<ExecuteOnHostResponse>("/executeOnHost/v1", Encode(request));
    if (!w) return std::unexpected(w.error());
    if (w->Data.TimedOut) return std::unexpected(Error(ExecuteOnHostCommandTimedOutError{w->ErrorMessage, w->Data}));
    if (w->Data.ExitCode != 0) return std::unexpected(Error(ExecuteOnHostCommandFailedError{w->ErrorMessage, w->Data}));
    return w->Data;
  }

  Result<GetContextStringResponse> GetContextString(const GetContextStringRequest& request) override {
    // GetContextString is built on GetContextValue. The input is quoted as JSON text and defined
    // under this reserved name, and that name is the path looked up, so the runner expands the
    // {{...}} placeholders while resolving it.
    static const std::string kPath = "_VETRA_GetContextStringPath";
    GetContextValueRequest lookup{kPath, {{kPath, JsonString(request.InputString)}}};
    // Caller definitions are copied after the reserved one, so a caller entry with the same name
    // replaces the input string.
    for (const auto& [name, value] : request.ExtraDefs) lookup.ExtraDefs[name] = value;
    auto found = GetContextValue(lookup);
    if (!found) return std::unexpected(found.error());
    // A missing value parses as empty text and fails as a parse error. A found value must be a
    // JSON string; a number such as 8443 is rejected.
    auto value = base::json::Parse(found->Value.value_or(""));
    if (!value) return std::unexpected(Error(value.error().message()));
    if (!value->is_string())
      return std::unexpected(Error("json: cannot unmarshal " + base::json::TypeName(*value) + " into Go value of type string"));
    return GetContextStringResponse{value->get<std::string>(), found->EncounteredJsonPaths, found->UnresolvedJsonPaths};
  }

  Result<GetContextValueResponse> GetContextValue(const GetContextValueRequest& request) override {
    // Definitions are encoded before the call, so a bad one fails without any request being sent.
    auto defs = Defs(request.ExtraDefs);
    if (!defs) return std::unexpected(Error(defs.error().message()));
    auto w = Call<GetContextValueResponse>("/getContextValue/v1", {{"jsonPath", request.JsonPath}, {"extraDefs", *defs}});
    if (!w) return std::unexpected(w.error());
    // A 2xx reply that lists any unresolved path is still turned into an error, and that error
    // carries the full reply.
    if (!w->Data.UnresolvedJsonPaths.empty())
      return std::unexpected(Error(GetContextValueUnresolvedJsonPathsError{w->ErrorMessage, w->Data}));
    return w->Data;
  }

  Result<PollForNotificationsResponse> PollForNotifications() override {
    // This body has no record members; Call adds only secret and uniqueId.
    auto w = Call<PollForNotificationsResponse>("/pollForNotifications/v1", Json::object());
    if (!w) return std::unexpected(w.error());
    return w->Data;
  }

  Result<ReadFromDeviceResponse> ReadFromDevice(const ReadFromDeviceRequest& request) override {
    auto w = Call<ReadFromDeviceResponse>("/readFromDevice/v1", Encode(request));
    if (!w) return std::unexpected(w.error());
    return w->Data;
  }

  Result<SendResultResponse> SendResult(const SendResultRequest& request) override {
    auto w = Call<SendResultResponse>("/sendResult/v1", Encode(request));
    if (!w) return std::unexpected(w.error());
    return w->Data;
  }

 private:
  // Every failure returns an Error: transport failure, a status outside 200..299, an unparsable
  // body, a non-string errorMessage, missing data, or data that doesn't decode. Only the status
  // check gives the Non2xxResponseError kind. The envelope keys overwrite any record member of the
  // same name.
  template <typename Data>
  Result<Wrapper<Data>> Call(const std::string& endpoint, Json body) {
    // The record's members and the envelope's at the top level; keys come out sorted.
    body["secret"] = secret_;
    body["uniqueId"] = uniqueId_;
    auto reply = transport_.Post(url_ + endpoint, base::json::Dump(body));
    if (!reply) return std::unexpected(Error(reply.error().message()));
    // Status is checked before parsing, so error bodies that are not JSON still produce a readable
    // message.
    if (reply->status < 200 || reply->status > 299) return std::unexpected(Non2xx(endpoint, *reply));

    auto parsed = base::json::Parse(reply->body);
    if (!parsed) return std::unexpected(Error(parsed.error().message()));
    Wrapper<Data> w;
    if (auto s = base::json::ObjectDecoder(*parsed).Field("errorMessage", w.ErrorMessage).status(); !s)
      return std::unexpected(Error(s.error().message()));
    // A 2xx reply without data is an error with no kind attached, not a Non2xx one.
    const Json* data = base::json::FindMember(*parsed, "data");
    if (!data) return std::unexpected(Error("the reply of " + endpoint + " carries no data"));
    if (auto s = Decode(*data, w.Data); !s) return std::unexpected(Error(s.error().message()));
    return w;
  }

  // The message is the whole body unless the body is a JSON object or null whose errorMessage, if
  // any, is a string; in that case the message is that string. A 404 then always gets a fixed text
  // naming the endpoint without its leading slash. An empty message falls back to the status: body
  // {"other":1} with status 500 gives "error code 500 (no more details available)".
  static Error Non2xx(const std::string& endpoint, const HttpReply& reply) {
    std::string message;
    auto parsed = base::json::Parse(reply.body);
    const Json* m = parsed ? base::json::FindMember(*parsed, "errorMessage") : nullptr;
    if (!parsed || !(parsed->is_object() || parsed->is_null()) || (m && !m->is_string())) {
      message = reply.body;
    } else if (m) {
      message = m->get<std::string>();
    }
    if (reply.status == 404) {
      message = base::Sprintf(
          "the %s request endpoint does not exist - please check that the VETRA and SDK versions in use are compatible",
          endpoint.substr(1));
    } else if (message.empty()) {
      message = base::Sprintf("error code %d (no more details available)", reply.status);
    }
    return Error(Non2xxResponseError{message, reply.status});
  }

  const std::string url_;
  const std::string secret_;
  const std::string uniqueId_;
  Transport transport_;
};

// Unset and empty variables both give empty text.
std::string Getenv(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

// Only the port is required. A missing secret or unique id is sent as an empty string.
Result<std::shared_ptr<Client>> NewClient() {
  std::string port = Getenv("VETRA_SERVER_PORT");
  if (port.empty())
    return std::unexpected(Error(base::Sprintf(
        "%s isn't set in the environment or is empty. Make sure that you're running this test using VETRA",
        "VETRA_SERVER_PORT")));
  return NewClientFor(port, Getenv("VETRA_SECRET"), Getenv("VETRA_UNIQUE_ID"));
}

std::shared_ptr<Client> NewClientFor(std::string port, std::string secret, std::string uniqueId) {
  return std::make_shared<client>(std::move(port), std::move(secret), std::move(uniqueId));
}

}  // namespace vetraclient
