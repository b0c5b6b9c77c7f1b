/*
 * Two loopback HTTP clients for server tests. SendHttp makes one request per connection with
 * Boost.Beast and returns the parsed status, body and headers; any thrown error, including a
 * refused connection, becomes a failed result. RawConn works on a bare socket, so tests can send
 * hand-written bytes and read back the exact stream. Its two read methods share one
 * deadline-bounded loop that waits either for the peer to close or for a given byte count.
 */
#include "vetra/server/testing/http_test_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <limits>

#include "base/strings.h"

namespace server::testing {

base::Result<HttpResult> SendHttp(int port, std::string_view method, std::string_view path, std::string_view body) {
  namespace asio = boost::asio;
  namespace http = boost::beast::http;
  try {
    asio::io_context ioc;
    asio::ip::tcp::socket socket(ioc);
    socket.connect({asio::ip::address_v4::loopback(), static_cast<unsigned short>(port)});
    http::request<http::string_body> req;
    req.method_string(std::string(method));
    req.target(std::string(path));
    req.version(11);
    req.set(http::field::host, "127.0.0.1");
    // Asks the server to close after the reply, so each call uses a fresh connection.
    req.keep_alive(false);
    req.body() = std::string(body);
    req.prepare_payload();
    // prepare_payload sets Content-Length from the body. For an empty body on a method other than
    // POST or PUT, a zero length is also set explicitly.
    if (body.empty() && method != "POST" && method != "PUT") req.content_length(0);
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Lifts the parser's default body size cap, so large replies are read whole.
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    // A HEAD reply has no body despite its Content-Length, so the parser is told not to wait for
    // one.
    if (method == "HEAD") parser.skip(true);
    http::read(socket, buffer, parser);
    HttpResult out;
    out.status = static_cast<int>(parser.get().result_int());
    out.body = parser.get().body();
    for (const auto& field : parser.get())
      out.headers[base::ToLower(std::string(field.name_string()))] = std::string(field.value());
    boost::system::error_code ec;
    // Shutdown errors are ignored because the reply has already been read in full.
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    return out;
  } catch (const std::exception& e) {
    return base::Err(e.what());
  }
}

RawConn::RawConn(int port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // On a socket or connect failure, fd_ ends up as -1.
  if (fd_ >= 0 && ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawConn::RawConn(RawConn&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}

RawConn::~RawConn() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawConn::Send(std::string_view data) {
  while (!data.empty()) {
    // send may take only part of the data, hence the loop. MSG_NOSIGNAL makes a closed peer return
    // an error instead of raising SIGPIPE.
    ssize_t n = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

namespace {

// Reads until the peer closes (nullopt past `limit`) or, with `want`, until `want` bytes are in.
std::optional<std::string> Read(int fd, std::optional<size_t> want, std::chrono::milliseconds limit) {
  using Clock = std::chrono::steady_clock;
  std::string out;
  const auto until = Clock::now() + limit;
  char buf[16384];
  for (;;) {
    // Once `want` bytes are in, the read returns at once, possibly with more than asked.
    if (want && out.size() >= *want) return out;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A timeout or an interrupted poll goes back to the deadline check at the top of the loop.
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) continue;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // On peer close or a receive error, a read-to-end returns what arrived so far. A byte-count
    // read returns nullopt, since fewer bytes came than were asked for.
    if (n <= 0) return want ? std::nullopt : std::optional<std::string>(out);
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::optional<std::string> RawConn::ReadToEnd(std::chrono::milliseconds limit) { return Read(fd_, std::nullopt, limit); }

std::optional<std::string> RawConn::ReadBytes(size_t bytes, std::chrono::milliseconds limit) {
  return Read(fd_, bytes, limit);
}

}  // namespace server::testing
