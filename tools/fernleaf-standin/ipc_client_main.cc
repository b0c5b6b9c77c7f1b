// fernleaf-ipc: publish and subscribe from inside a component, through the runtime's
// messaging socket (FLC_IPC_SOCKET, FLC_IPC_TOKEN from the component's environment).
//
//   fernleaf-ipc publish TOPIC MESSAGE
//   fernleaf-ipc subscribe TOPIC        prints each message's payload on a line of its own
#include <cstdlib>
#include <iostream>
#include <string>

#include "component_ipc_client.h"

int main(int argc, char** argv) {
  const char* socket_path = std::getenv("FLC_IPC_SOCKET");
  const char* token = std::getenv("FLC_IPC_TOKEN");
  std::string op = argc > 1 ? argv[1] : "";
  if (!socket_path || !token || !((op == "publish" && argc == 4) || (op == "subscribe" && argc == 3))) {
    std::cerr << "usage (inside a component): fernleaf-ipc publish TOPIC MESSAGE | fernleaf-ipc subscribe TOPIC\n";
    return 2;
  }
  auto conn = standin::MessagingConnection::Open(socket_path);
  if (!conn) {
    std::cerr << conn.error().message() << "\n";
    return 1;
  }
  base::Status s = op == "publish" ? conn->Publish(token, argv[2], argv[3]) : conn->Subscribe(token, argv[2]);
  if (!s) {
    std::cerr << "Error: " << s.error().message() << "\n";
    return 1;
  }
  if (op == "publish") return 0;
  while (auto m = conn->Next()) std::cout << m->payload << std::endl;
  return 0;
}
