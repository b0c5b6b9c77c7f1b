/*
 * Implements the request pipeline of HttpHandlerBase. ServeHTTP takes one raw request through a
 * fixed chain: body read, secret-only decode, authentication, full decode, validation, processing.
 * Any step that stops the chain sets the status and the error. An exception raised anywhere ends
 * in a 500, logged every time, whose reply carries the fault text and stack trace only when
 * ExposeInternals is set. The reply record Process returns is kept and completed with the error
 * and the trace, then encoded and written once.
 */
#include "vetra/server/handler.h"

#include "base/crypto.h"
#include "base/format.h"
#include "base/strings.h"
#include "vetra/config/build_settings.h"
#include "platform/panic.h"
#include "vetra/server/server_config.h"

namespace server {

namespace {

// Kind kOther carries no readable value, so its type name stands in; every other kind reports its
// value.
std::string FaultText(const base::Panic& p) {
  if (p.kind == base::Panic::Kind::kOther) return p.type_name;
  return p.value;
}

// Drops empty lines, so "a\n\nb\n" becomes {"a", "b"}.
std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  for (auto& line : base::Split(text, "\n"))
    if (!line.empty()) lines.push_back(std::move(line));
  return lines;
}

}  // namespace

HttpHandlerBase::HttpHandlerBase(std::shared_ptr<base::log::Logger> logger, bool exposeInternals, std::string secret,
                                 bool corsEnabled)
    : Logger(std::move(logger)), ExposeInternals(exposeInternals), Secret(std::move(secret)), CORSEnabled(corsEnabled) {}

base::Status HttpHandlerBase::Authenticate(HttpSessionBase&, HttpRequestBase& request) {
  // The comparison takes the same time wherever the two texts first differ. An empty or missing
  // secret fails unless the configured one is empty too.
  if (!base::ConstantTimeEquals(request.Secret, Secret)) return base::Err("wrong secret provided by test case");
  return base::Ok();
}

// Falls back to the console logger when none was given.
std::shared_ptr<base::log::Logger> HttpHandlerBase::GetLogger() const { return Logger ? Logger : base::log::Console(); }

ProcessResult HttpHandlerBase::Process(HttpSessionBase&, HttpRequestBase&) { return {}; }

base::Status HttpHandlerBase::Validate(HttpSessionBase&, HttpRequestBase&) { return base::Ok(); }

std::unique_ptr<HttpSessionBase> HttpHandlerBase::NewSession() const { return std::make_unique<HttpSessionBase>(); }

std::unique_ptr<HttpRequestBase> HttpHandlerBase::NewRequest() const { return std::make_unique<HttpRequestBase>(); }

void HttpHandlerBase::ServeHTTP(ResponseWriter& w, const HttpRequest& raw) {
  auto logger = GetLogger();
  std::unique_ptr<HttpSessionBase> session;
  std::unique_ptr<HttpResponseBase> reply;
  std::optional<base::Error> err;
  std::vector<std::string> stackTrace;
  // 0 means no step has decided a status yet.
  int status = 0;

  try {
    session = NewSession();
    session->RawHttpRequest = &raw;
    // Each step either decides the status and the error or hands on to the next.
    [&] {
      if (raw.BodyError) {
        session->ResponseStatusCode = 400;
        err = base::Errorf("internal error (%v)", *raw.BodyError);
        return;
      }
      // The secret is checked before the body is decoded: a caller without it costs no more
      // than a walk over its bytes. Bodies that fail on their syntax or their secret get the
      // same answer as from the full decoding.
      RequestBodyDecoder decoder(raw.Body);
      // A bare HttpRequestBase decodes only "secret"; the endpoint's own record is built only
      // after authentication passes.
      HttpRequestBase secretOnly;
      if (auto s = decoder.DecodeSecret(secretOnly); !s) {
        session->ResponseStatusCode = 400;
        err = base::Errorf("malformed request body (%v)", s.error());
        return;
      }
      if (auto s = Authenticate(*session, secretOnly); !s) {
        session->ResponseStatusCode = 401;
        err = s.error();
        return;
      }
      auto request = NewRequest();
      if (auto s = decoder.Decode(*request); !s) {
        session->ResponseStatusCode = 400;
        err = base::Errorf("malformed request body (%v)", s.error());
        return;
      }
      if (auto s = Validate(*session, *request); !s) {
        session->ResponseStatusCode = 400;
        err = s.error();
        return;
      }
      // The reply is taken even when Process also reports an error.
      ProcessResult result = Process(*session, *request);
      reply = std::move(result.Reply);
      if (result.Error) {
        session->ResponseStatusCode = 500;
        err = std::move(result.Error);
      }
    }();
    // The session (and whatever an endpoint keeps in it) ends here, before the reply goes
    // out, so its resources never outlive the request.
    status = session->ResponseStatusCode;
    // The reset stays inside the try, so an exception from the session's destructor is handled
    // like any other fault.
    session.reset();
  } catch (...) {
    base::Panic p = platform::CurrentPanic();
    std::string trace = platform::CurrentStackTrace();
    if (ExposeInternals) {
      err = base::Error(FaultText(p));
      stackTrace = Lines(trace);
    } else {
      err = base::Error("internal error while processing request");
    }
    status = 500;
    logger->Error("encountered error while processing request - returning a 500",
                  {{"error", FaultText(p)}, {"stackTrace", trace}});
    // The session is reset here too, so its resources do not outlive the request.
    try {
      session.reset();
    } catch (...) {
      // A failing clean-up must not hide the reply.
    }
  }

  // With no reply record, the bare envelope carries the error.
  if (!reply) reply = std::make_unique<HttpResponseBase>();
  if (!stackTrace.empty()) reply->StackTrace = std::move(stackTrace);
  // A note the endpoint set itself wins over the error's text.
  if (err && !reply->ErrorMessage) reply->ErrorMessage = err->message();
  // 0 here means no step decided a status: with no error the reply is 200, with one it is 500.
  if (status == 0) status = err ? 500 : 200;
  if (CORSEnabled) {
    w.SetHeader("Access-Control-Allow-Origin", "*");
    w.SetHeader("Access-Control-Allow-Methods", "POST, GET, OPTIONS, PUT, DELETE");
    w.SetHeader("Access-Control-Allow-Headers", "Origin, X-Requested-With, Content-Type, Accept");
  }

  std::string body;
  bool encoded = true;
  // If encoding throws, an empty 500 is written instead, so the request still gets exactly one
  // write.
  try {
    body = EncodeReply(*reply);
  } catch (const std::exception&) {
    encoded = false;
  }
  base::Status written = encoded ? w.WriteResponse(status, body) : w.WriteResponse(500, "");
  if (!written) logger->Error("failed to write http response", {{"error", written.error().message()}});
}

// CORS is off for every runner endpoint, and internals are exposed only in dev builds.
HandlerBase::HandlerBase(std::shared_ptr<const ServerNetworkConfig> config)
    : HttpHandlerBase(config->FileLogger(), config::IsDevBuild(), config->Secret(), false), config_(std::move(config)) {}

}  // namespace server
