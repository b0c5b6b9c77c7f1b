// The listener and the connections on Boost.Beast. The accepting side runs one io_context
// on the serving thread; each accepted connection gets a thread and an io_context of its
// own and is served with blocking reads and writes, so nothing it does touches the others.
#include "vetra/server/server.h"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <future>
#include <limits>
#include <map>
#include <thread>

#include "base/format.h"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Router = std::map<std::string, std::shared_ptr<HttpHandler>, std::less<>>;

class BeastWriter : public ResponseWriter {
 public:
  BeastWriter(tcp::socket& socket, unsigned version, bool keepAlive, bool head)
      : socket_(socket), version_(version), keepAlive_(keepAlive), head_(head) {}

  void SetHeader(std::string_view name, std::string_view value) override { headers_.emplace_back(name, value); }

  base::Status WriteResponse(int status, std::string_view body) override {
    http::response<http::string_body> res;
    res.result(static_cast<unsigned>(status));
    res.version(version_);
    for (const auto& [name, value] : headers_) res.set(name, value);
    res.keep_alive(keepAlive_);
    res.body().assign(body.data(), body.size());
    res.prepare_payload();
    beast::error_code ec;
    if (head_) {
      http::response_serializer<http::string_body> sr(res);
      http::write_header(socket_, sr, ec);
    } else {
      http::write(socket_, res, ec);
    }
    if (ec) {
      failed_ = true;
      return base::Err(ec.message());
    }
    return base::Ok();
  }

  bool failed() const { return failed_; }

 private:
  tcp::socket& socket_;
  unsigned version_;
  bool keepAlive_;
  bool head_;
  bool failed_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
};

void NotFound(ResponseWriter& w) {
  w.SetHeader("Content-Type", "text/plain; charset=utf-8");
  w.SetHeader("X-Content-Type-Options", "nosniff");
  (void)w.WriteResponse(404, "404 page not found\n");
}

std::string PathOf(std::string_view target) {
  // The absolute form ("http://host/path") is allowed in requests too.
  if (target.starts_with("http://") || target.starts_with("https://")) {
    size_t slash = target.find('/', target.find("//") + 2);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
  }
  return std::string(target.substr(0, target.find('?')));
}

bool IsQuietEnd(const beast::error_code& ec) {
  return ec == http::error::end_of_stream || ec == asio::error::eof || ec == asio::error::connection_reset ||
         ec == asio::error::broken_pipe || ec == asio::error::operation_aborted || ec == asio::error::bad_descriptor;
}

// An accepted connection with the io_context its socket belongs to; the socket goes first.
struct Connection {
  Connection(std::shared_ptr<asio::io_context> c, tcp::socket s) : ioc(std::move(c)), socket(std::move(s)) {}
  std::shared_ptr<asio::io_context> ioc;
  tcp::socket socket;
};

void ServeConnection(tcp::socket& socket, const Router& router) {
  beast::error_code ec;
  socket.set_option(tcp::no_delay(true), ec);
  beast::flat_buffer buffer;
  for (;;) {
    http::request_parser<http::string_body> parser;
    parser.header_limit(1 << 20);
    // The body is whatever the test case sends; it is read whole, as the handlers need it.
    // (A maximum, not boost::none: this Beast release compares against an empty optional.)
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    http::read_header(socket, buffer, parser, ec);
    if (ec) {
      if (!IsQuietEnd(ec)) {
        static constexpr std::string_view kBadRequest =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request";
        asio::write(socket, asio::buffer(kBadRequest), ec);
      }
      break;
    }
    auto& req = parser.get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, req.version()};
      http::write(socket, cont, ec);
    }
    http::read(socket, buffer, parser, ec);

    HttpRequest request;
    request.Method = std::string(req.method_string());
    request.Path = PathOf(std::string_view(req.target().data(), req.target().size()));
    bool keepAlive = req.keep_alive();
    if (ec) {
      request.BodyError = base::Error(ec.message());
      keepAlive = false;  // the rest of the stream cannot be framed any more
    } else {
      request.Body = std::move(req.body());
    }

    BeastWriter w(socket, req.version(), keepAlive, req.method() == http::verb::head);
    auto route = router.find(request.Path);
    if (route == router.end()) {
      NotFound(w);
    } else {
      route->second->ServeHTTP(w, request);
    }
    if (!keepAlive || w.failed()) break;
  }
  socket.shutdown(tcp::socket::shutdown_send, ec);
  socket.close(ec);
}

bool IsTemporaryAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again;
}

class beastServer : public VETRAServer {
 public:
  beastServer(std::shared_ptr<ServerConfig> config, std::vector<VersionedHandler> routes)
      : config_(std::move(config)), router_(std::make_shared<Router>()) {
    for (auto& r : routes) (*router_)[r.Endpoint()] = r.Handler;
  }

  ~beastServer() override { (void)StopListening(); }

  std::shared_ptr<ServerConfig> Config() const override { return config_; }

  base::Status StartListening(int port) override {
    if (listening_) return base::Ok();
    auto l = std::make_unique<Listening>();
    beast::error_code ec;
    auto fail = [&](const char* op) {
      return base::Err(base::Sprintf("listen tcp 127.0.0.1:%d: %s: %s", port, op, ec.message()));
    };
    if (port < 0 || port > 65535) return base::Err(base::Sprintf("listen tcp 127.0.0.1:%d: invalid port", port));
    tcp::endpoint endpoint(asio::ip::address_v4::loopback(), static_cast<unsigned short>(port));
    if (l->acceptor.open(endpoint.protocol(), ec); ec) return fail("socket");
    if (l->acceptor.set_option(tcp::acceptor::reuse_address(true), ec); ec) return fail("setsockopt");
    if (l->acceptor.bind(endpoint, ec); ec) return fail("bind");
    if (l->acceptor.listen(asio::socket_base::max_listen_connections, ec); ec) return fail("listen");
    auto bound = l->acceptor.local_endpoint(ec);
    if (ec) return fail("getsockname");
    config_->SetListeningPort(bound.port());

    Accept(l.get(), router_, config_->FileLogger());
    Listening* raw = l.get();
    auto logger = config_->FileLogger();
    l->thread = std::thread([raw, logger] {
      try {
        raw->ioc.run();
      } catch (const std::exception& e) {
        logger->Error(base::Sprintf("server stopped serving: %v", e.what()));
      }
    });
    listening_ = std::move(l);
    return base::Ok();
  }

  base::Status StopListening() override {
    if (!listening_) return base::Ok();
    std::unique_ptr<Listening> l = std::move(listening_);
    auto closed = std::make_shared<std::promise<beast::error_code>>();
    auto result = closed->get_future();
    Listening* raw = l.get();
    // The acceptor belongs to the serving thread: close it there.
    asio::post(l->ioc, [raw, closed] {
      beast::error_code ec;
      raw->retry.cancel();
      raw->acceptor.close(ec);
      closed->set_value(ec);
    });
    l->thread.join();
    beast::error_code ec;
    if (result.wait_for(std::chrono::seconds(0)) == std::future_status::ready) {
      ec = result.get();
    } else {
      // Serving had already ended on an error; nothing else uses the acceptor now.
      l->acceptor.close(ec);
    }
    if (ec) return base::Err(ec.message());
    return base::Ok();
  }

 private:
  struct Listening {
    asio::io_context ioc{1};
    tcp::acceptor acceptor{ioc};
    asio::steady_timer retry{ioc};
    std::chrono::milliseconds backoff{0};
    std::thread thread;
  };

  static void Accept(Listening* l, std::shared_ptr<const Router> router, std::shared_ptr<base::log::Logger> logger) {
    auto connIoc = std::make_shared<asio::io_context>(1);
    l->acceptor.async_accept(*connIoc, [l, router, logger, connIoc](beast::error_code ec, tcp::socket socket) {
      if (ec == asio::error::operation_aborted) return;  // the listener was closed
      if (ec) {
        if (!IsTemporaryAcceptError(ec)) {
          logger->Error(base::Sprintf("server stopped serving: accept: %v", ec.message()));
          return;
        }
        // Out of descriptors or memory for a moment: pause and try again, as long-lived
        // servers do, instead of giving up on every later test case.
        l->backoff = std::min(std::max(l->backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
        logger->Error(base::Sprintf("accept error: %v; retrying in %v", ec.message(), base::DurationString(l->backoff)));
        l->retry.expires_after(l->backoff);
        l->retry.async_wait([l, router, logger](beast::error_code timerEc) {
          if (!timerEc) Accept(l, router, logger);
        });
        return;
      }
      l->backoff = std::chrono::milliseconds(0);
      try {
        auto conn = std::make_shared<Connection>(connIoc, std::move(socket));
        std::thread([conn, router, logger] {
          try {
            ServeConnection(conn->socket, *router);
          } catch (const std::exception& e) {
            logger->Error(base::Sprintf("connection ended: %v", e.what()));
          }
        }).detach();
      } catch (const std::exception& e) {
        logger->Error(base::Sprintf("cannot serve connection: %v", e.what()));
      }
      Accept(l, router, logger);
    });
  }

  std::shared_ptr<ServerConfig> config_;
  std::shared_ptr<Router> router_;
  std::unique_ptr<Listening> listening_;
};

}  // namespace

std::shared_ptr<VETRAServer> NewVETRAServer(std::shared_ptr<ServerConfig> config) {
  auto routes = MakeHandlers(config);
  return std::make_shared<beastServer>(std::move(config), std::move(routes));
}

std::shared_ptr<VETRAServer> NewVETRAServerWithRoutes(std::shared_ptr<ServerConfig> config,
                                                      std::vector<VersionedHandler> routes) {
  return std::make_shared<beastServer>(std::move(config), std::move(routes));
}

}  // namespace server
