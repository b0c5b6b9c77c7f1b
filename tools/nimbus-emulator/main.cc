// nimbus-emulator --port P [--state-file F] [--credentials KEY:SECRET[:TOKEN]]... [--region R]
// Serves the emulated cloud on 127.0.0.1 (and, for the credentials endpoint, 127.0.0.2) at one
// port, prints that port on the first line of its standard output when ready, and runs until
// SIGINT or SIGTERM.
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "emulator.h"

namespace {

void Usage(FILE* out) {
  std::fputs(
      "usage: nimbus-emulator --port P [--state-file F] [--credentials KEY_ID:SECRET[:TOKEN]]...\n"
      "                       [--region R] [--gateway-service NAME] [--device-address HOST:PORT]\n"
      "                       [--device-credentials-address HOST:PORT] [--credentials-address IP|none]\n"
      "  --port P             port on 127.0.0.1 (0: any free port); the port is printed when ready\n"
      "  --state-file F       load the state from F at start and save it there after every change\n"
      "  --credentials K:S    accept this key pair (repeatable); default: the built-in test pair\n"
      "  --region R           signing region every request must use (default us-west-2)\n"
      "  --gateway-service N  signing name of the gateway routes (default execute-api)\n"
      "  --device-address A   host:port that DescribeEndpoint answers (default: the Host the caller used)\n"
      "  --device-credentials-address A\n"
      "                       host:port answered for the credentials endpoint (default: --device-address,\n"
      "                       else the credentials address at the emulator's port)\n"
      "  --credentials-address IP\n"
      "                       second loopback address the emulator listens on at the same port, answered\n"
      "                       for the credentials endpoint (default 127.0.0.2; none: only 127.0.0.1)\n",
      out);
}

// Allows digits only, at most five of them, so stoi cannot overflow. 0 is accepted and asks for
// any free port, while 65536 to 99999 fail the range check.
bool ParsePort(const std::string& s, int& port) {
  if (s.empty() || s.size() > 5 || s.find_first_not_of("0123456789") != std::string::npos) return false;
  port = std::stoi(s);
  return port <= 65535;
}

}  // namespace

int main(int argc, char** argv) {
  emulator::EmulatorOptions options;
  bool have_port = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    std::string value;
    bool inline_value = false;
    // Only arguments starting with "--" split at the first '='. "--port=8080" takes "8080", and
    // "--region=" gives an empty value without consuming the next argument.
    if (size_t eq = arg.find('='); arg.starts_with("--") && eq != std::string::npos) {
      value = arg.substr(eq + 1);
      arg = arg.substr(0, eq);
      inline_value = true;
    }
    if (arg == "--help" || arg == "-h") {
      Usage(stdout);
      return 0;
    }
    // Every flag takes a value. This list and the branches below must agree, because the final
    // else treats whatever flag remains as --credentials.
    if (arg != "--port" && arg != "--state-file" && arg != "--credentials" && arg != "--region" &&
        arg != "--gateway-service" && arg != "--device-address" && arg != "--device-credentials-address" &&
        arg != "--credentials-address") {
      std::fprintf(stderr, "nimbus-emulator: unknown flag %s\n", arg.c_str());
      Usage(stderr);
      return 2;
    }
    // A separate value is taken from the next argument whatever it looks like, so "--region
    // --port" sets the region to "--port".
    if (!inline_value) {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "nimbus-emulator: %s needs a value\n", arg.c_str());
        return 2;
      }
      value = argv[++i];
    }
    if (arg == "--port") {
      if (!ParsePort(value, options.port)) {
        std::fprintf(stderr, "nimbus-emulator: invalid port %s\n", value.c_str());
        return 2;
      }
      have_port = true;
    } else if (arg == "--state-file") {
      options.state_file = value;
    } else if (arg == "--region") {
      options.region = value;
    } else if (arg == "--device-address") {
      options.device_address = value;
    } else if (arg == "--device-credentials-address") {
      options.device_credentials_address = value;
    } else if (arg == "--credentials-address") {
      // The word none becomes the empty address.
      options.credentials_address = value == "none" ? "" : value;
    } else if (arg == "--gateway-service") {
      options.gateway_service = value;
    } else {
      // The key id runs to the first colon, which must have text on both sides. The rest splits
      // again at its first colon into secret and session token. "AK:sec:tok:x" gives key AK,
      // secret sec and token "tok:x", while "AK:sec" leaves the token empty.
      size_t c1 = value.find(':');
      if (c1 == std::string::npos || c1 == 0 || c1 + 1 == value.size()) {
        std::fprintf(stderr, "nimbus-emulator: --credentials takes KEY_ID:SECRET[:TOKEN]\n");
        return 2;
      }
      emulator::KeyPair pair{value.substr(0, c1), value.substr(c1 + 1), ""};
      if (size_t c2 = pair.secret.find(':'); c2 != std::string::npos) {
        pair.session_token = pair.secret.substr(c2 + 1);
        pair.secret = pair.secret.substr(0, c2);
      }
      options.credentials.push_back(pair);
    }
  }
  // Checked after the loop, so the order of the flags does not matter.
  if (!have_port) {
    std::fprintf(stderr, "nimbus-emulator: --port is required\n");
    Usage(stderr);
    return 2;
  }

  // Signals are taken by sigwait below; every thread started later inherits the mask.
  sigset_t stop_signals;
  // The mask is set before the Emulator starts its threads, and those threads inherit it. SIGINT
  // and SIGTERM therefore stay pending for sigwait in this thread instead of being acted on at
  // once.
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // A peer that closes its socket early makes writes fail instead of ending the process.
  signal(SIGPIPE, SIG_IGN);

  emulator::Emulator emu(options);
  if (auto s = emu.Start(); !s) {
    std::fprintf(stderr, "nimbus-emulator: %s\n", s.error().message().c_str());
    return 1;
  }
  // Printed only after Start succeeds, so with --port 0 this is the port actually bound. The flush
  // makes it visible at once through a pipe.
  std::printf("%d\n", emu.port());
  std::fflush(stdout);
  std::fprintf(stderr, "nimbus-emulator: serving %s (admin at %s/_emu/)\n", emu.BaseUrl().c_str(),
               emu.BaseUrl().c_str());

  int sig = 0;
  sigwait(&stop_signals, &sig);
  // Stop runs after either signal, and the process then exits 0. Usage errors exit 2 and a failed
  // start exits 1.
  emu.Stop();
  return 0;
}
