/*
 * Runs the emulated cloud: it binds one or two HTTP listeners, sends each request either to the
 * admin handler or to the first service whose route matches, and checks the caller before serving.
 * Scripted replies from the fault script can stand in for a service's answer. Every served call is
 * logged with a rising sequence number, and the whole state is written to the state file after
 * each call and on Stop. The state file is read back on Start. Services share one CloudState; its
 * mutex guards the stopping flag and the credentials address.
 */
#include "emulator.h"

#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/time.h"
#include "archive_service.h"
#include "cloud_state.h"
#include "coffer_service.h"
#include "device_service.h"
#include "fernleaf_service.h"
#include "flit_service.h"
#include "http_server.h"
#include "iot_service.h"
#include "iotdata_service.h"
#include "metrics_service.h"
#include "warden_service.h"
#include "testsuite_service.h"
#include "wire.h"

namespace emulator {

using nlohmann::json;

namespace {
// Builds the verifier's key table; only an empty list falls back to the built-in test pair, so any
// --credentials replaces it. A repeated key_id keeps the last pair given.
std::map<std::string, AcceptedKey> KeyTable(const std::vector<KeyPair>& pairs) {
  std::map<std::string, AcceptedKey> keys;
  if (pairs.empty()) keys[kTestKeyId] = AcceptedKey{kTestSecret, "", ""};
  for (const auto& p : pairs) keys[p.key_id] = AcceptedKey{p.secret, p.session_token, ""};
  return keys;
}
}  // namespace

// options_ is declared before cloud_ and verifier_, so it is already filled when they are built
// from it. The verifier's lambda reads cloud_ only when it is called, so that it can look up
// temporary keys the services issue later.
Emulator::Emulator(EmulatorOptions options)
    : options_(std::move(options)),
      cloud_(std::make_unique<CloudState>(options_.region)),
      verifier_(KeyTable(options_.credentials), std::chrono::minutes(15),
                [this](const std::string& key_id) { return cloud_->TemporaryKey(key_id); }) {
  // Signature time checks use the real clock unless a test supplies its own.
  if (!options_.now) options_.now = [] { return std::chrono::system_clock::now(); };
  cloud_->device_address = options_.device_address;
  cloud_->device_credentials_address = options_.device_credentials_address;
  if (options_.vetra_version.empty()) options_.vetra_version = NIMBUS_EMULATOR_VETRA_VERSION;
  // Every emulated service, in routing order.
  services_.push_back(std::make_unique<TestSuiteService>(options_.gateway_service, options_.vetra_version));
  services_.push_back(std::make_unique<MetricsService>(options_.gateway_service));
  services_.push_back(std::make_unique<ArchiveService>());
  services_.push_back(std::make_unique<IotService>(*cloud_));
  services_.push_back(std::make_unique<WardenService>(*cloud_));
  services_.push_back(std::make_unique<CofferService>(*cloud_));
  services_.push_back(std::make_unique<FlitService>(*cloud_));
  services_.push_back(std::make_unique<FernleafService>(*cloud_));
  services_.push_back(std::make_unique<IotDataService>(*cloud_));
  services_.push_back(std::make_unique<DeviceService>(*cloud_));
  // Every service starts from its empty state before LoadState or the first request.
  for (auto& s : services_) s->Reset();
}

Emulator::~Emulator() { Stop(); }

std::string Emulator::BaseUrl() const { return "http://" + options_.address + ":" + std::to_string(port_); }

base::Status Emulator::Start() {
  // State is loaded before any port is bound, so a broken file fails Start without a listener
  // being left open.
  if (!options_.state_file.empty() && base::file::Exists(options_.state_file)) {
    auto text = base::file::ReadFile(options_.state_file);
    if (!text) return base::Err(text.error().Wrap("reading the state file"));
    json state = json::parse(*text, nullptr, false);
    if (state.is_discarded()) return base::Err("state file " + options_.state_file + " is not valid JSON");
    if (auto s = LoadState(state); !s) return base::Err(s.error().Wrap("loading the state file"));
  }
  {
    // Clears the flag a previous Stop set, so that a restarted emulator does not wake its waiters
    // at once.
    std::lock_guard lock(cloud_->mu);
    cloud_->stopping = false;
  }
  // With any free port asked for, a port whose twin on the credentials address is taken is
  // given back and another one tried.
  const int attempts = options_.port == 0 && !options_.credentials_address.empty() ? 20 : 1;
  // Holds the last failure, so after 20 refused attempts the caller sees why the final one failed.
  base::Status started = base::Ok();
  for (int i = 0; i < attempts; ++i) {
    started = Listen();
    if (started) return base::Ok();
  }
  return started;
}

// Binds the main address first to learn the port, then binds the same port on the credentials
// address. If the second bind fails, both servers are torn down, so that Start's next attempt
// begins from nothing.
base::Status Emulator::Listen() {
  auto handler = [this](const EmuRequest& r) { return Handle(r); };
  server_ = std::make_unique<HttpServer>(handler);
  auto port = server_->Listen(options_.address, options_.port);
  if (!port) {
    server_.reset();
    return base::Err(port.error());
  }
  port_ = *port;
  if (options_.credentials_address.empty()) return base::Ok();
  credentials_server_ = std::make_unique<HttpServer>(handler);
  if (auto second = credentials_server_->Listen(options_.credentials_address, port_); !second) {
    credentials_server_.reset();
    server_->Stop();
    server_.reset();
    return base::Err(second.error().Wrap("the credentials endpoint's address"));
  }
  std::lock_guard lock(cloud_->mu);
  cloud_->credentials_address = options_.credentials_address + ":" + std::to_string(port_);
  return base::Ok();
}

void Emulator::Stop() {
  // A second Stop, for example the destructor's after an explicit Stop, does nothing and does not
  // save again.
  if (!server_) return;
  {
    // Wakes calls waiting for device messages, so that their connections can end.
    std::lock_guard lock(cloud_->mu);
    cloud_->stopping = true;
  }
  // Notified after the lock is released; waiters see stopping set before the servers are shut
  // down.
  cloud_->changed.notify_all();
  if (credentials_server_) credentials_server_->Stop();
  credentials_server_.reset();
  server_->Stop();
  server_.reset();
  Save();
}

EmuResponse Emulator::Handle(const EmuRequest& request) {
  EmuResponse reply;
  // Only "/_emu" itself or paths below "/_emu/" are admin calls; "/_emux" goes to the services.
  if (request.path == "/_emu" || request.path.starts_with("/_emu/")) {
    reply = HandleAdmin(request);
  } else {
    reply = EmuResponse::Error(404, "UnknownOperationException",
                               "no emulated operation at " + request.method + " " + request.path);
    // The first service in constructor order whose Match accepts the request wins, so reordering
    // services_ can change which one answers.
    for (auto& service : services_) {
      if (auto route = service->Match(request)) {
        reply = Serve(*service, *route, request);
        break;
      }
    }
  }
  // Serve already set its own request id; this fills it in only for admin replies and the 404.
  if (!reply.HasHeader("X-Nimbus-Request-Id")) reply.SetHeader("X-Nimbus-Request-Id", base::NewUuidV4());
  return reply;
}

EmuResponse Emulator::Serve(Service& service, const Route& route, const EmuRequest& request) {
  const std::string request_id = base::NewUuidV4();
  Verdict verdict;
  switch (route.auth) {
    case Auth::kSignature:
      // Signature checks use the route's signing name, so the same key signed for another service
      // or region is rejected.
      verdict = verifier_.Verify(request, options_.region, route.signing_service, options_.now());
      break;
    case Auth::kDevice:
      verdict = service.Authenticate(route, request, options_.now());
      break;
    case Auth::kNone:
      verdict.ok = true;
      break;
  }
  EmuResponse reply;
  bool scripted = false;
  if (!verdict.ok) {
    reply = EmuResponse::Error(403, verdict.code, verdict.message);
  } else if (auto fault = faults_.Take(route.service, route.operation)) {
    reply = std::move(*fault);
    scripted = true;
  } else {
    CallContext context{verdict.key_id, request_id, options_.region, verdict.role_zid, verdict.thing,
                        request.Header("Host")};
    reply = service.Serve(route, request, context);
  }
  // Set on every reply, including 403s and scripted ones, so a caller can always quote an id.
  reply.SetHeader("X-Nimbus-Request-Id", request_id);
  // Decorate also runs on errors and scripted replies; the metrics 403 in the tests gets its
  // error-type header here.
  service.Decorate(route, reply);
  Log(route, request, verdict, reply, scripted);
  // Persisted after every served call, so a crash loses at most the call in flight.
  Save();
  return reply;
}

void Emulator::Log(const Route& route, const EmuRequest& request, const Verdict& caller, const EmuResponse& reply,
                   bool scripted) {
  json query = json::object();
  // A query that fails to decode is logged as an empty object instead of dropping the entry.
  if (auto pairs = DecodeQuery(request.query)) {
    for (const auto& [k, v] : *pairs) query[k] = v;
  }
  json entry = {{"service", route.service},
                {"operation", route.operation},
                {"method", request.method},
                {"path", request.path},
                {"host", request.Header("Host")},
                {"query", query},
                {"keyId", caller.key_id},
                {"status", reply.status},
                {"code", reply.error_code},
                {"scripted", scripted},
                {"time", base::FormatRFC3339UTC(base::Clock::now())}};
  if (!caller.thing.empty()) entry["thing"] = caller.thing;
  // Small JSON bodies are kept so that tests can see what was sent.
  if (!request.body.empty() && request.body.size() <= 64 * 1024) {
    json body = json::parse(request.body, nullptr, false);
    if (!body.is_discarded()) entry["body"] = MaskSecrets(std::move(body));
  }
  std::lock_guard lock(log_mu_);
  // Numbered under log_mu_, so concurrent calls get distinct, increasing numbers starting at 1
  // after a reset.
  entry["seq"] = ++seq_;
  log_.push_back(std::move(entry));
}

json Emulator::StateJson(bool masked) const {
  json services = json::object();
  for (const auto& s : services_) services[s->Name()] = s->SaveState();
  // Only service state is masked; faults and the log are returned as stored.
  if (masked) services = MaskSecrets(std::move(services));
  std::lock_guard lock(log_mu_);
  return json{{"services", services}, {"faults", faults_.ToJson()}, {"log", log_}, {"seq", seq_}};
}

base::Status Emulator::LoadState(const json& state) {
  if (!state.is_object()) return base::Err("the state must be a JSON object");
  // Loading replaces everything and does not merge. A service absent from "services" keeps its
  // reset state, and names no service claims are ignored. If a service fails to load, the services
  // before it stay loaded.
  ResetAll();
  if (auto it = state.find("services"); it != state.end() && it->is_object()) {
    for (auto& s : services_) {
      if (auto st = it->find(s->Name()); st != it->end()) {
        if (auto r = s->LoadState(*st); !r) return base::Err(r.error().Wrap(s->Name()));
      }
    }
  }
  if (auto it = state.find("faults"); it != state.end()) {
    if (auto r = faults_.LoadJson(*it); !r) return r;
  }
  std::lock_guard lock(log_mu_);
  if (auto it = state.find("log"); it != state.end() && it->is_array()) {
    for (const auto& e : *it) log_.push_back(e);
  }
  // Without "seq", numbering continues after the loaded entries: 3 entries give the next call seq
  // 4.
  seq_ = state.value("seq", static_cast<uint64_t>(log_.size()));
  return base::Ok();
}

void Emulator::ResetAll() {
  for (auto& s : services_) s->Reset();
  faults_.Clear();
  std::lock_guard lock(log_mu_);
  log_.clear();
  seq_ = 0;
}

void Emulator::Save() {
  if (options_.state_file.empty()) return;
  // Serializes writers from concurrent request threads, so two saves never write the file at once.
  std::lock_guard lock(save_mu_);
  // The replace handler writes invalid UTF-8 in logged strings as replacement characters instead
  // of throwing.
  std::string text = StateJson(false).dump(2, ' ', false, json::error_handler_t::replace);
  // Written atomically with mode 0600, because the unmasked state holds secrets. A failure is only
  // reported on stderr, so a request never fails over persistence.
  if (auto s = base::file::WriteFileAtomic(options_.state_file, text, 0600); !s) {
    fprintf(stderr, "nimbus-emulator: saving state: %s\n", s.error().message().c_str());
  }
}

}  // namespace emulator
