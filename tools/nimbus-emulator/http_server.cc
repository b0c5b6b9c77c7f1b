/*
 * Runs a blocking HTTP/1.1 server. Listen opens and binds the acceptor, then starts a thread
 * running AcceptLoop, which accepts sockets and gives each its own thread running Serve. Serve
 * reads requests one after another on that connection, turns each into an EmuRequest, calls the
 * handler and writes the reply until an error, a non-keep-alive exchange or a stop. Connections
 * live in a list guarded by mu: finished ones are reaped on the next accept. Stop wakes the
 * acceptor, joins its thread, shuts down the sockets still open and joins every connection thread.
 */
#include "http_server.h"

#include <sys/socket.h>

#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <list>
#include <mutex>
#include <thread>

#include "platform/thread.h"

namespace emulator {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {
// 256 MiB, that is 268435456 bytes; a larger body gets a 413 reply.
constexpr uint64_t kBodyLimit = 256ull << 20;  // object uploads go through here too

std::string Str(beast::string_view s) { return std::string(s.data(), s.size()); }
}  // namespace

struct HttpServer::Impl {
  // Kept in a std::list, so the reference each connection thread holds to its entry stays valid
  // while other entries are added or removed.
  struct Connection {
    std::thread thread;
    // A copy of the socket's descriptor, so Stop can shut it down from another thread.
    int fd = -1;
    std::mutex fd_mu;  // the descriptor may be reused once closed: shut it down only while open
    bool closed = false;
    // Set only after the socket is closed; AcceptLoop joins and removes only entries with this
    // set.
    std::atomic<bool> done{false};
  };

  Handler handler;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::thread accept_thread;
  std::atomic<bool> stopping{false};
  std::mutex mu;
  std::list<Connection> connections;

  void AcceptLoop() {
    for (;;) {
      tcp::socket socket(ioc);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      // Stop's shutdown makes accept return with an error, so the flag is checked before the
      // error, and a socket accepted during a stop is dropped.
      if (stopping) return;
      if (ec) {
        // These errors mean the acceptor itself is unusable, so the loop ends; other errors, such
        // as a peer aborting during the handshake, only skip that attempt.
        if (ec == asio::error::bad_descriptor || ec == asio::error::invalid_argument) return;
        continue;
      }
      std::lock_guard lock(mu);
      // Reaping happens here, under mu, so finished threads are joined without a separate cleanup
      // thread.
      connections.remove_if([](Connection& c) {
        if (!c.done) return false;
        c.thread.join();
        return true;
      });
      Connection& c = connections.emplace_back();
      c.fd = socket.native_handle();
      // The socket is moved into the thread, which owns and closes it; the entry keeps only the
      // descriptor number.
      c.thread = platform::StartThread("emulator-conn", [this, &c, s = std::move(socket)]() mutable {
        Serve(s);
        {
          std::lock_guard fd_lock(c.fd_mu);
          boost::system::error_code ignored;
          s.shutdown(tcp::socket::shutdown_send, ignored);
          s.close(ignored);
          // Marked under fd_mu together with the close, so Stop never shuts down a descriptor
          // number that the system may already have reused.
          c.closed = true;
        }
        c.done = true;
      });
    }
  }

  void Serve(tcp::socket& socket) {
    beast::flat_buffer buffer;
    boost::system::error_code ec;
    for (;;) {
      // A parser serves one message only, so each request gets a new one; the buffer is shared so
      // bytes already read past one request serve the next.
      http::request_parser<http::string_body> parser;
      parser.body_limit(kBodyLimit);
      http::read_header(socket, buffer, parser, ec);
      if (ec) break;
      // A client sending Expect: 100-continue waits for this interim reply before sending its
      // body.
      if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
        http::response<http::empty_body> cont{http::status::continue_, parser.get().version()};
        http::write(socket, cont, ec);
        if (ec) break;
      }
      // The header read may already have completed a message without a body, in which case nothing
      // more is read.
      if (!parser.is_done()) http::read(socket, buffer, parser, ec);
      if (ec == http::error::body_limit) {
        // The rest of the body is still unread, so the connection is closed after the 413 reply.
        WriteSimple(socket, 413, R"({"Code":"RequestEntityTooLarge","Message":"the body is too large"})", false);
        break;
      }
      if (ec) break;
      auto& req = parser.get();
      EmuRequest er;
      er.method = Str(req.method_string());
      er.target = Str(req.target());
      SplitTarget(er.target, er.path, er.query);
      for (const auto& field : req) er.headers.emplace_back(Str(field.name_string()), Str(field.value()));
      er.body = std::move(req.body());

      EmuResponse reply;
      try {
        // A handler exception becomes a 500 InternalFailure carrying the exception's message, so
        // one bad request does not end the thread.
        reply = handler(er);
      } catch (const std::exception& e) {
        reply = EmuResponse::Error(500, "InternalFailure", e.what());
      }
      http::response<http::string_body> res{static_cast<http::status>(reply.status), req.version()};
      for (const auto& [k, v] : reply.headers) res.set(k, v);
      // The connection stays open only if the client asked for it and no stop has begun.
      res.keep_alive(req.keep_alive() && !stopping);
      res.body() = std::move(reply.body);
      res.prepare_payload();
      http::write(socket, res, ec);
      if (ec || !res.keep_alive()) break;
    }
  }

  static void WriteSimple(tcp::socket& socket, int status, const std::string& body, bool keep_alive) {
    // Beast encodes the HTTP version as major times ten plus minor, so 11 means HTTP/1.1.
    http::response<http::string_body> res{static_cast<http::status>(status), 11};
    res.set(http::field::content_type, "application/json");
    res.keep_alive(keep_alive);
    res.body() = body;
    res.prepare_payload();
    boost::system::error_code ec;
    http::write(socket, res, ec);
  }
};

HttpServer::HttpServer(Handler handler) : impl_(std::make_unique<Impl>()) { impl_->handler = std::move(handler); }

HttpServer::~HttpServer() { Stop(); }

base::Result<int> HttpServer::Listen(const std::string& address, int port) {
  boost::system::error_code ec;
  auto addr = asio::ip::make_address(address, ec);
  if (ec) return base::Err("invalid listen address " + address + ": " + ec.message());
  // Port 0 lets the system pick a free port.
  tcp::endpoint ep(addr, static_cast<unsigned short>(port));
  impl_->acceptor.open(ep.protocol(), ec);
  // Lets the port be bound again while earlier connections on it are still in TIME_WAIT.
  if (!ec) impl_->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) impl_->acceptor.bind(ep, ec);
  if (!ec) impl_->acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return base::Err("listening on " + address + ":" + std::to_string(port) + ": " + ec.message());
  // Read back from the socket because it differs from the requested port when that was 0.
  int bound = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = platform::StartThread("emulator", [this] { impl_->AcceptLoop(); });
  return bound;
}

void HttpServer::Stop() {
  // The exchange makes Stop run once: a second call, including the one from the destructor,
  // returns at once.
  if (!impl_ || impl_->stopping.exchange(true)) return;
  if (impl_->acceptor.is_open()) {
    // Wakes the blocked accept(); closing from another thread is not safe with asio.
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  }
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  boost::system::error_code ec;
  // The acceptor is closed only after the accept thread has been joined, so no thread is still
  // using it.
  impl_->acceptor.close(ec);
  std::lock_guard lock(impl_->mu);
  for (auto& c : impl_->connections) {
    std::lock_guard fd_lock(c.fd_mu);
    // Shutting the socket down wakes a Serve blocked in a read; the connection thread then closes
    // the socket itself.
    if (!c.closed) ::shutdown(c.fd, SHUT_RDWR);
  }
  // Connection threads take only fd_mu, never mu, so joining them while mu is held cannot
  // deadlock.
  for (auto& c : impl_->connections) c.thread.join();
  impl_->connections.clear();
}

}  // namespace emulator
