// The cloud emulator's request handling: routing, query and body decoding of every service,
// the admin interface, and the version-4 signature check. An input holds up to four
// requests, separated by "\n====\n", served in order by one fresh emulator:
//   <flags> <METHOD> <target>\n<Name: value>\n...\n\n<body>
// With flag "s" the request is first signed with the emulator's test pair for the service
// named by the target's first path segment ("g": the gateway's signing name), so that the
// operations behind the check are reached; without it the request is checked as it is.
#include <chrono>

#include "base/strings.h"
#include "fuzz_util.h"
#include "nimbus-emulator/emulator.h"
#include "nimbus/credentials.h"
#include "nimbus/signer.h"

namespace {

using Clock = std::chrono::system_clock;

// 2026-01-02T03:04:05Z: signer and emulator agree on the time.
Clock::time_point FixedNow() { return Clock::time_point(std::chrono::seconds(1767323045)); }

emulator::EmuRequest ParseRequest(std::string_view text, bool& sign, bool& gateway) {
  auto head_body = fuzz::SplitParts(text, "\n\n", 2);
  auto lines = base::Split(std::string(head_body[0]), "\n");
  auto first = base::Split(lines[0], " ");
  std::string flags = first.size() > 0 ? first[0] : "";
  sign = flags.find('s') != std::string::npos;
  gateway = flags.find('g') != std::string::npos;
  emulator::EmuRequest r;
  r.method = first.size() > 1 ? first[1] : "GET";
  r.target = first.size() > 2 ? first[2] : "/";
  for (size_t i = 1; i < lines.size(); ++i) {
    size_t colon = lines[i].find(':');
    if (colon == std::string::npos) continue;
    r.headers.emplace_back(lines[i].substr(0, colon), base::TrimSpace(lines[i].substr(colon + 1)));
  }
  r.body = std::string(head_body[1]);
  return r;
}

void Sign(emulator::EmuRequest& r, bool gateway) {
  static const nimbus::Signer signer(nimbus::NewStaticCredentials(emulator::kTestKeyId, emulator::kTestSecret, ""),
                                     FixedNow);
  nimbus::Request req;
  req.method = r.method;
  req.url = "http://127.0.0.1:4566" + r.target;
  for (const auto& [k, v] : r.headers) req.headers.Add(k, v);
  req.body = r.body;
  std::string path = r.target.substr(0, r.target.find('?'));
  auto segments = base::Split(path, "/");
  std::string service = gateway ? "execute-api" : (segments.size() > 1 ? segments[1] : "");
  if (!signer.SignAt(req, service, "us-west-2", FixedNow())) return;
  r.headers.assign(req.headers.entries().begin(), req.headers.entries().end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  emulator::EmulatorOptions options;
  options.now = FixedNow;
  emulator::Emulator emu(options);
  auto requests = fuzz::SplitParts(fuzz::Text(data, size), "\n====\n", 4);
  for (std::string_view text : requests) {
    if (text.empty()) continue;
    bool sign = false, gateway = false;
    emulator::EmuRequest r = ParseRequest(text, sign, gateway);
    if (sign) Sign(r, gateway);
    emulator::SplitTarget(r.target, r.path, r.query);
    (void)emu.Handle(r);
  }
  return 0;
}
