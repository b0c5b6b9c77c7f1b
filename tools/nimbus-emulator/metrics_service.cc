/*
 * Receives metric batches on two fixed paths: the primary one signed for the service name "vetra",
 * and the fallback signed for the configured gateway name. It checks each body's shape and keeps
 * one entry per batch in `batches_`, under the service's own mutex rather than the cloud's. The
 * admin route lists or clears the entries, SaveState and LoadState carry them across restarts, and
 * Decorate adds the error-type header to error replies.
 */
#include "metrics_service.h"

#include "base/time.h"

namespace emulator {

using nlohmann::json;

std::optional<Route> MetricsService::Match(const EmuRequest& req) const {
  if (req.path == "/prod/metrics") return Route{Name(), "PutMetrics", "vetra"};
  if (req.path == "/fallback/prod/metrics") return Route{Name(), "PutMetricsFallback", gateway_service_};
  return std::nullopt;
}

EmuResponse MetricsService::Serve(const Route& route, const EmuRequest& req, const CallContext& ctx) {
  if (req.method != "POST") return EmuResponse::Error(405, "MethodNotAllowed", "metrics take POST");
  // Parses without exceptions, so malformed JSON comes back as a discarded value and gets the same
  // 400 as a body of the wrong shape.
  json batch = json::parse(req.body, nullptr, false);
  if (batch.is_discarded() || !batch.is_object() || !batch.contains("header") || !batch.contains("payload") ||
      !batch["payload"].is_array()) {
    return EmuResponse::Error(400, "SerializationException", "the body is not a metrics batch");
  }
  std::lock_guard lock(mu_);
  // The route's operation tells which path the batch came on. The batch is stored as parsed,
  // beside the caller's key id and request id.
  batches_.push_back({{"endpoint", route.operation == "PutMetrics" ? "primary" : "fallback"},
                      {"keyId", ctx.key_id},
                      {"requestId", ctx.request_id},
                      {"contentType", req.Header("Content-Type")},
                      {"received", base::FormatRFC3339UTC(base::Clock::now())},
                      {"batch", std::move(batch)}});
  return EmuResponse::Json(200, "{}");
}

void MetricsService::Decorate(const Route&, EmuResponse& reply) const {
  // A header that is already set is kept, and errors without a code get no header.
  if (reply.status >= 400 && !reply.error_code.empty() && !reply.HasHeader("X-Cumulo-Errortype")) {
    reply.SetHeader("X-Cumulo-Errortype", reply.error_code);
  }
}

std::optional<EmuResponse> MetricsService::Admin(const EmuRequest& req, std::string_view rest) {
  if (rest != "batches") return std::nullopt;
  if (req.method == "GET") {
    std::lock_guard lock(mu_);
    return EmuResponse::Json(200, json(batches_).dump());
  }
  // DELETE clears the list; any other method falls through to nullopt.
  if (req.method == "DELETE") {
    Reset();
    return EmuResponse::Json(200, R"({"cleared":true})");
  }
  return std::nullopt;
}

json MetricsService::SaveState() const {
  std::lock_guard lock(mu_);
  return {{"batches", batches_}};
}

base::Status MetricsService::LoadState(const json& state) {
  // The list is cleared before validation, so even a rejected state leaves it empty. A missing or
  // non-array "batches" member loads nothing.
  Reset();
  if (!state.is_object()) return base::Err("the state must be an object");
  std::lock_guard lock(mu_);
  if (auto it = state.find("batches"); it != state.end() && it->is_array()) {
    for (const auto& b : *it) batches_.push_back(b);
  }
  return base::Ok();
}

void MetricsService::Reset() {
  std::lock_guard lock(mu_);
  batches_.clear();
}

}  // namespace emulator
