// fernleaf-flit: the Run step of a function component. It subscribes to the function's event
// sources through the runtime's messaging socket and, for each message, starts the function's
// handler with Java (lib/flit-invoke.jar and the function's code on the class path), the
// payload on its standard input, killed after the function's time-out. One invocation at a
// time, in arrival order; its output is the component's log.
//
//   fernleaf-flit ARTIFACTS/flit.json        (inside a component: FLC_IPC_SOCKET, FLC_IPC_TOKEN)
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include "base/file.h"
#include "base/format.h"
#include "base/path.h"
#include "base/queue.h"
#include "component_ipc_client.h"
#include "flit_function.h"
#include "os_posix.h"
#include "platform/process.h"
#include "thread_util.h"

namespace {

using standin::ComponentMessage;

void Say(const std::string& line) { std::cerr << "[fernleaf-flit] " << line << std::endl; }

struct Event {
  std::optional<ComponentMessage> message;  // nullopt: a subscription ended
  std::string why;
};

void Subscribe(const std::string& socket, const std::string& token, const std::string& topic,
               base::BlockingQueue<Event>& events) {
  auto conn = standin::MessagingConnection::Open(socket);
  if (!conn) return events.Put({std::nullopt, conn.error().message()});
  if (auto s = conn->Subscribe(token, topic); !s)
    return events.Put({std::nullopt, base::Sprintf("subscribing to %v: %v", topic, s.error())});
  Say(base::Sprintf("subscribed to %v", topic));
  while (auto m = conn->Next()) events.Put({std::move(m), ""});
  events.Put({std::nullopt, base::Sprintf("the runtime ended the subscription to %v", topic)});
}

// Writes the whole payload; a handler that exits without reading it is not an error here.
void WriteAll(int fd, const std::string& data) {
  size_t off = 0;
  while (off < data.size()) {
    ssize_t n = ::write(fd, data.data() + off, data.size() - off);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    off += static_cast<size_t>(n);
  }
}

void Invoke(const standin::FlitFunctionManifest& manifest, const std::string& java, const std::string& class_path,
            const std::vector<std::string>& env, const ComponentMessage& m) {
  Say(base::Sprintf("invoking %v of %v:%v for a message on %v (%v bytes)", manifest.handler, manifest.function_name,
                    manifest.function_version, m.topic, m.payload.size()));
  int in[2];
  if (::pipe2(in, O_CLOEXEC) != 0) {
    Say(base::Sprintf("invocation failed: pipe: %v", std::strerror(errno)));
    return;
  }
  standin::SpawnOptions o;
  o.argv = {java, "-cp", class_path, "fernleaf.standin.flit.Invoke", manifest.handler, m.topic, manifest.function_name,
            manifest.function_version};
  o.env = env;
  o.stdin_fd = in[0];
  o.stdout_fd = 1;
  o.stderr_fd = 2;
  // In the component's process group, so stopping the component stops the handler too.
  o.new_session = false;
  auto pid = standin::Spawn(o);
  ::close(in[0]);
  if (!pid) {
    ::close(in[1]);
    Say(base::Sprintf("invocation failed: %v", pid.error()));
    return;
  }
  WriteAll(in[1], m.payload);
  ::close(in[1]);
  auto status = standin::WaitPid(*pid, std::chrono::seconds(manifest.timeout_seconds));
  if (!status) {
    standin::SignalProcess(*pid, SIGKILL);
    standin::WaitPidBlocking(*pid);
    Say(base::Sprintf("invocation timed out after %v s and was ended", manifest.timeout_seconds));
    return;
  }
  Say(base::Sprintf("invocation ended: %v", standin::DescribeStatus(*status)));
}

}  // namespace

int main(int argc, char** argv) {
  ::signal(SIGPIPE, SIG_IGN);
  const char* socket = std::getenv("FLC_IPC_SOCKET");
  const char* token = std::getenv("FLC_IPC_TOKEN");
  if (argc != 2 || !socket || !token) {
    std::cerr << "usage (inside a function component): fernleaf-flit FLIT_JSON\n";
    return 2;
  }
  std::string manifest_path = argv[1];
  auto text = base::file::ReadFile(manifest_path);
  if (!text) {
    Say(text.error().message());
    return 1;
  }
  auto manifest = standin::ParseFlitManifest(*text);
  if (!manifest) {
    Say(base::Sprintf("%v: %v", manifest_path, manifest.error()));
    return 1;
  }
  auto java = platform::LookPath("java");
  if (!java) {
    Say(base::Sprintf("no java on the PATH for runtime %v: %v", manifest->runtime, java.error()));
    return 1;
  }
  auto bin = base::path::ExecutableDir();
  if (!bin) {
    Say(bin.error().message());
    return 1;
  }
  std::string invoker = base::path::Join(base::path::Dir(*bin), "lib", standin::kFlitInvokerJar);
  std::string code = base::path::Join(base::path::Dir(manifest_path), standin::kFlitCodeFile);
  for (const auto& f : {invoker, code}) {
    if (!base::file::IsRegular(f)) {
      Say(base::Sprintf("%v is missing", f));
      return 1;
    }
  }
  std::vector<std::string> env = platform::Environ();

  base::BlockingQueue<Event> events;
  for (const auto& topic : manifest->topics)
    standin::StartGuardedThread(base::log::Console(), "subscription " + topic, [socket, token, topic, &events] {
      Subscribe(socket, token, topic, events);
    }).detach();
  Say(base::Sprintf("function %v:%v ready (handler %v, runtime %v, time-out %v s)", manifest->function_name,
                    manifest->function_version, manifest->handler, manifest->runtime, manifest->timeout_seconds));
  while (true) {
    Event e = events.Take();
    if (!e.message) {
      // The runtime restarts a function whose host ends with an error.
      Say(e.why);
      return 1;
    }
    Invoke(*manifest, *java, invoker + ":" + code, env, *e.message);
  }
}
