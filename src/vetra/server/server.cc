// The listener and the connections on Boost.Beast. One io_context on the serving thread
// accepts connections and waits for the first request header of each, so a connection that
// sends nothing costs no thread. Once a header has come, the connection gets a thread of
// its own and is served with blocking reads and writes, so nothing it does touches the
// others. A table of the open connections bounds their number and cuts off those whose
// request does not arrive in time; a request that is being handled is never timed out.
#include "vetra/server/server.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <array>
#include <charconv>
#include <chrono>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "base/format.h"
#include "base/mutex.h"
#include "platform/thread.h"

namespace server {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Router = std::map<std::string, std::shared_ptr<HttpHandler>, std::less<>>;

// A connection's descriptor once it has been taken off the serving thread's reactor, read
// and written with plain blocking calls: one system call per read or write, and nothing
// wakes the serving thread when data arrives. Beast's synchronous stream concepts.
class BlockingStream {
 public:
  explicit BlockingStream(int fd) : fd_(fd) {}
  int fd() const { return fd_; }

  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers, beast::error_code& ec) {
    iovec iov[kMaxBuffers];
    int n = Gather(buffers, iov);
    ec = {};
    if (n == 0) return 0;
    for (;;) {
      ssize_t got = ::readv(fd_, iov, n);
      if (got > 0) return static_cast<size_t>(got);
      if (got == 0) {
        ec = asio::error::eof;
        return 0;
      }
      if (errno == EINTR) continue;
      ec.assign(errno, beast::system_category());
      return 0;
    }
  }
  template <class MutableBufferSequence>
  size_t read_some(const MutableBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = read_some(buffers, ec);
    if (ec) BOOST_THROW_EXCEPTION(beast::system_error(ec));
    return n;
  }

  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers, beast::error_code& ec) {
    msghdr msg{};
    iovec iov[kMaxBuffers];
    msg.msg_iov = iov;
    msg.msg_iovlen = static_cast<size_t>(Gather(buffers, iov));
    ec = {};
    if (msg.msg_iovlen == 0) return 0;
    for (;;) {
      ssize_t put = ::sendmsg(fd_, &msg, MSG_NOSIGNAL);
      if (put >= 0) return static_cast<size_t>(put);
      if (errno == EINTR) continue;
      ec.assign(errno, beast::system_category());
      return 0;
    }
  }
  template <class ConstBufferSequence>
  size_t write_some(const ConstBufferSequence& buffers) {
    beast::error_code ec;
    size_t n = write_some(buffers, ec);
    if (ec) BOOST_THROW_EXCEPTION(beast::system_error(ec));
    return n;
  }

 private:
  static constexpr int kMaxBuffers = 16;

  // The first buffers of the sequence (a short read or write is allowed); empty ones skipped.
  template <class BufferSequence>
  static int Gather(const BufferSequence& buffers, iovec* iov) {
    int n = 0;
    for (auto it = asio::buffer_sequence_begin(buffers); it != asio::buffer_sequence_end(buffers) && n < kMaxBuffers;
         ++it) {
      auto b = *it;
      if (b.size() == 0) continue;
      iov[n].iov_base = const_cast<void*>(static_cast<const void*>(b.data()));
      iov[n].iov_len = b.size();
      ++n;
    }
    return n;
  }

  int fd_;
};

class BeastWriter : public ResponseWriter {
 public:
  // `scratch` is the connection's buffer for the reply's header, kept between requests.
  BeastWriter(BlockingStream& stream, std::string& scratch, unsigned version, bool keepAlive, bool head)
      : stream_(stream), scratch_(scratch), version_(version), keepAlive_(keepAlive), head_(head) {}

  void SetHeader(std::string_view name, std::string_view value) override { headers_.emplace_back(name, value); }

  base::Status WriteResponse(int status, std::string_view body) override {
    if (headers_.empty() && version_ == 11 && !head_ && status >= 200 && status != 204 && status != 304)
      return WritePlain(status, body);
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
      http::write_header(stream_, sr, ec);
    } else {
      http::write(stream_, res, ec);
    }
    if (ec) {
      failed_ = true;
      return base::Err(ec.message());
    }
    return base::Ok();
  }

  bool failed() const { return failed_; }

 private:
  // The common reply, written as Beast would write it (status line, "Connection: close" when
  // the connection ends, the length) without building a message: one write, no allocation.
  base::Status WritePlain(int status, std::string_view body) {
    std::string& head = scratch_;
    head.assign("HTTP/1.1 ");
    char digits[16];
    auto [end, _] = std::to_chars(digits, digits + sizeof digits, status);
    head.append(digits, end);
    head += ' ';
    auto reason = http::obsolete_reason(static_cast<http::status>(status));
    head.append(reason.data(), reason.size());
    head += keepAlive_ ? "\r\nContent-Length: " : "\r\nConnection: close\r\nContent-Length: ";
    end = std::to_chars(digits, digits + sizeof digits, body.size()).ptr;
    head.append(digits, end);
    head += "\r\n\r\n";
    beast::error_code ec;
    const std::array<asio::const_buffer, 2> buffers{asio::buffer(head), asio::buffer(body.data(), body.size())};
    asio::write(stream_, buffers, ec);
    if (ec) {
      failed_ = true;
      return base::Err(ec.message());
    }
    return base::Ok();
  }

  BlockingStream& stream_;
  std::string& scratch_;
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

using Clock = std::chrono::steady_clock;

// A request body that grows with what arrives: the announced length is checked against the
// limit by the parser but never reserved up front.
struct GrowingBody {
  using value_type = std::string;
  static std::uint64_t size(const value_type& body) { return body.size(); }

  class reader {
   public:
    template <bool isRequest, class Fields>
    reader(http::header<isRequest, Fields>&, value_type& body) : body_(body) {}
    void init(const boost::optional<std::uint64_t>&, beast::error_code& ec) { ec = {}; }
    template <class ConstBufferSequence>
    std::size_t put(const ConstBufferSequence& buffers, beast::error_code& ec) {
      ec = {};
      size_t n = asio::buffer_size(buffers);
      size_t at = body_.size();
      body_.resize(at + n);
      return asio::buffer_copy(asio::buffer(body_.data() + at, n), buffers);
    }
    void finish(beast::error_code& ec) { ec = {}; }

   private:
    value_type& body_;
  };
};

// The open connections. Those waiting for (the rest of) a request are kept in the order in
// which they began to wait, which is also the order of their deadlines; a connection whose
// request is being handled has no deadline and is never cut off.
class ConnectionTable {
 public:
  struct Entry {
    explicit Entry(tcp::socket s) : socket(std::move(s)), fd(socket.native_handle()) {}
    ~Entry() {
      if (released) ::close(fd);
    }
    Entry(const Entry&) = delete;
    Entry& operator=(const Entry&) = delete;
    // On the serving thread's reactor until the first request header has come; then the
    // descriptor is released from it and served by the connection's thread (`released`).
    tcp::socket socket;
    const int fd;
    bool released = false;
    Clock::time_point deadline;
    // The list of waiting connections runs through its entries: waiting allocates nothing.
    Entry* prev = nullptr;
    Entry* next = nullptr;
    bool waiting = false;
    bool cutOff = false;  // shut down by the server: timed out, or made room for another
    // The request being read, and what has arrived of the next.
    std::optional<http::request_parser<GrowingBody>> parser;
    beast::flat_buffer buffer;
    std::string replyHead;  // the reply's header is made here, reusing its space
  };

  ConnectionTable(size_t maxConnections, Clock::duration readTimeout)
      : max_(std::max<size_t>(maxConnections, 1)), timeout_(readTimeout) {}

  // True when one more connection may be accepted, after cutting off the connection that has
  // waited longest for its request if the table is full. False when every connection is
  // handling a request: `resume` then runs once one of them ends.
  bool MakeRoom(std::function<void()> resume) {
    base::MutexLock l(mu_);
    if (live_ < max_) return true;
    if (head_ != nullptr) {
      CutOff(head_);
      return true;
    }
    resume_ = std::move(resume);
    return false;
  }

  // Out of descriptors: frees one by cutting off the longest-waiting connection.
  bool CutOffOldestWaiting() {
    base::MutexLock l(mu_);
    if (head_ == nullptr) return false;
    CutOff(head_);
    return true;
  }

  void Add(Entry* e) {
    base::MutexLock l(mu_);
    ++live_;
    StartWaiting(e);
  }

  // The connection waits for a request, or the rest of one, from now on. False once it has
  // been cut off.
  bool Wait(Entry* e) {
    base::MutexLock l(mu_);
    if (e->cutOff) return false;
    StartWaiting(e);
    // Accepting waited for a connection to make room from: this one may now.
    if (resume_) std::exchange(resume_, nullptr)();
    return true;
  }

  // The request has arrived: it is handled without a time limit. False once cut off.
  bool Handle(Entry* e) {
    base::MutexLock l(mu_);
    if (e->cutOff) return false;
    StopWaiting(e);
    return true;
  }

  bool IsCutOff(Entry* e) {
    base::MutexLock l(mu_);
    return e->cutOff;
  }

  // The connection's thread is done with it; the socket may be closed after this.
  void Remove(Entry* e) {
    base::MutexLock l(mu_);
    StopWaiting(e);
    if (!e->cutOff) --live_;
    e->cutOff = true;
    // Posting under the lock: StopListening cannot then return while a resume is under way.
    if (resume_ && live_ < max_) std::exchange(resume_, nullptr)();
  }

  // Listening stops: accepting is not resumed, and nobody will serve a request that has
  // not arrived yet.
  void StopListening() {
    base::MutexLock l(mu_);
    resume_ = nullptr;
    while (head_ != nullptr) CutOff(head_);
  }

  // Cuts off every connection whose deadline has passed; returns when to look again.
  Clock::time_point Expire(Clock::time_point now) {
    base::MutexLock l(mu_);
    while (head_ != nullptr && head_->deadline <= now) CutOff(head_);
    return head_ == nullptr ? now + timeout_ : head_->deadline;
  }

 private:
  void StartWaiting(Entry* e) REQUIRES(mu_) {
    StopWaiting(e);
    e->deadline = Clock::now() + timeout_;
    e->prev = tail_;
    e->next = nullptr;
    (tail_ != nullptr ? tail_->next : head_) = e;
    tail_ = e;
    e->waiting = true;
  }
  void StopWaiting(Entry* e) REQUIRES(mu_) {
    if (!e->waiting) return;
    (e->prev != nullptr ? e->prev->next : head_) = e->next;
    (e->next != nullptr ? e->next->prev : tail_) = e->prev;
    e->prev = e->next = nullptr;
    e->waiting = false;
  }
  // A read waiting on the connection returns at once; whoever serves it closes the socket.
  void CutOff(Entry* e) REQUIRES(mu_) {
    ::shutdown(e->fd, SHUT_RDWR);
    StopWaiting(e);
    e->cutOff = true;
    --live_;
  }

  // Also guards the waiting and cut-off state of every entry.
  base::Mutex mu_;
  const size_t max_;
  const Clock::duration timeout_;
  // Waiting connections, longest-waiting first.
  Entry* head_ GUARDED_BY(mu_) = nullptr;
  Entry* tail_ GUARDED_BY(mu_) = nullptr;
  size_t live_ GUARDED_BY(mu_) = 0;  // connections not cut off
  std::function<void()> resume_ GUARDED_BY(mu_);
};

constexpr std::uint32_t kHeaderLimit = 1 << 20;

// What every connection shares; it outlives the listener.
struct Shared : std::enable_shared_from_this<Shared> {
  Router router;
  std::shared_ptr<base::log::Logger> logger;
  std::shared_ptr<ConnectionTable> table;
  std::uint64_t maxBodyBytes = 0;
  // Run by the serving thread while listening; connection sockets belong to it and live on
  // in their threads after it stops.
  asio::io_context ioc{1};

  void NewParser(ConnectionTable::Entry& conn) const {
    conn.parser.emplace();
    conn.parser->header_limit(kHeaderLimit);
    conn.parser->body_limit(maxBodyBytes);
  }
};

// After a refusal the client may still be sending; reading (and dropping) what comes for a
// moment lets it see the reply instead of a reset.
void DrainBriefly(int fd, std::chrono::milliseconds budget) {
  const auto until = Clock::now() + budget;
  char buf[64 * 1024];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return;
    pollfd p{fd, POLLIN, 0};
    int rc = ::poll(&p, 1, static_cast<int>(left));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return;
    ssize_t n = ::recv(fd, buf, sizeof buf, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return;
  }
}

void TooLarge(BlockingStream& stream, unsigned version, std::uint64_t limit) {
  http::response<http::string_body> res{http::status::payload_too_large, version};
  res.keep_alive(false);
  res.body() = base::Sprintf(R"({"errorMessage":"request body is larger than %d bytes"})", limit);
  res.prepare_payload();
  beast::error_code ec;
  http::write(stream, res, ec);
  if (ec) return;
  ::shutdown(stream.fd(), SHUT_WR);
  DrainBriefly(stream.fd(), std::chrono::seconds(1));
}

// Serves a connection from the moment its first request header has arrived (or could not
// be read: `ec`), with blocking reads and writes on the connection's own thread.
void ServeConnection(ConnectionTable::Entry& conn, Shared& shared, beast::error_code ec) {
  ConnectionTable& table = *shared.table;
  BlockingStream socket(conn.fd);
  for (bool first = true;; first = false) {
    if (!first) {
      if (!table.Wait(&conn)) break;
      shared.NewParser(conn);
      http::read_header(socket, conn.buffer, *conn.parser, ec);
    }
    auto& parser = *conn.parser;
    if (ec == http::error::body_limit) {
      TooLarge(socket, parser.get().version(), shared.maxBodyBytes);
      break;
    }
    if (ec) {
      if (!IsQuietEnd(ec) && !table.IsCutOff(&conn)) {
        static constexpr std::string_view kBadRequest =
            "HTTP/1.1 400 Bad Request\r\nContent-Type: text/plain; charset=utf-8\r\nConnection: close\r\n\r\n"
            "400 Bad Request";
        asio::write(socket, asio::buffer(kBadRequest), ec);
      }
      break;
    }
    // The body gets a read time limit of its own, counted from the end of the header, unless
    // it has already come with the header (as small bodies do).
    const auto announced = parser.content_length();
    const bool bodyHere = parser.is_done() || (announced && conn.buffer.size() >= *announced);
    if (!bodyHere && !table.Wait(&conn)) break;
    auto& req = parser.get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      http::response<http::empty_body> cont{http::status::continue_, req.version()};
      http::write(socket, cont, ec);
    }
    http::read(socket, conn.buffer, parser, ec);
    if (ec == http::error::body_limit) {
      TooLarge(socket, req.version(), shared.maxBodyBytes);
      break;
    }
    if (!table.Handle(&conn)) break;  // timed out: nobody is left to answer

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

    BeastWriter w(socket, conn.replyHead, req.version(), keepAlive, req.method() == http::verb::head);
    auto route = shared.router.find(request.Path);
    if (route == shared.router.end()) {
      NotFound(w);
    } else {
      route->second->ServeHTTP(w, request);
    }
    if (!keepAlive || w.failed()) break;
  }
  table.Remove(&conn);
  ::shutdown(conn.fd, SHUT_WR);  // the descriptor is closed with the entry
}

// Waits on the serving thread for the first request header of a new connection, then hands
// the connection to a thread of its own. A connection that ends or is cut off before it
// has sent a header is closed right here.
void ReadFirstHeader(std::shared_ptr<ConnectionTable::Entry> conn, Shared* shared) {
  shared->NewParser(*conn);
  http::async_read_header(conn->socket, conn->buffer, *conn->parser, [conn, shared](beast::error_code ec, size_t) {
    auto& table = *shared->table;
    if (ec && (IsQuietEnd(ec) || table.IsCutOff(conn.get()))) {
      table.Remove(conn.get());
      beast::error_code ignored;
      conn->socket.close(ignored);
      return;
    }
    // From here on the connection's own thread reads and writes, blocking: the descriptor
    // leaves the reactor, which would otherwise wake the serving thread for each request.
    beast::error_code releaseEc;
    conn->socket.release(releaseEc);
    if (!releaseEc) {
      conn->released = true;
      int flags = ::fcntl(conn->fd, F_GETFL);
      if (flags < 0 || ::fcntl(conn->fd, F_SETFL, flags & ~O_NONBLOCK) != 0)
        releaseEc.assign(errno, beast::system_category());
    }
    if (releaseEc) {
      shared->logger->Error(base::Sprintf("cannot serve connection: %v", releaseEc.message()));
      table.Remove(conn.get());
      beast::error_code ignored;
      conn->socket.close(ignored);
      return;
    }
    try {
      platform::StartDetachedThread("connection", [conn, owner = shared->shared_from_this(), ec]() mutable {
        try {
          ServeConnection(*conn, *owner, ec);
        } catch (const std::exception& e) {
          // A failed socket operation ends this connection only; a panic goes to the guard.
          owner->logger->Error(base::Sprintf("connection ended: %v", e.what()));
          owner->table->Remove(conn.get());
        }
        conn.reset();  // the socket goes before the context it belongs to
      });
    } catch (const std::exception& e) {
      shared->logger->Error(base::Sprintf("cannot serve connection: %v", e.what()));
      table.Remove(conn.get());  // the descriptor is closed with the entry
    }
  });
}

bool IsTemporaryAcceptError(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space || ec == asio::error::no_memory ||
         ec == asio::error::connection_aborted || ec == asio::error::interrupted || ec == asio::error::try_again ||
         ec == beast::errc::too_many_files_open_in_system;
}

bool IsOutOfDescriptors(const beast::error_code& ec) {
  return ec == asio::error::no_descriptors || ec == beast::errc::too_many_files_open_in_system;
}

class beastServer : public VETRAServer {
 public:
  beastServer(std::shared_ptr<ServerConfig> config, std::vector<VersionedHandler> routes,
              const config::ServerSettings& limits)
      : config_(std::move(config)), shared_(std::make_shared<Shared>()) {
    for (auto& r : routes) shared_->router[r.Endpoint()] = r.Handler;
    shared_->logger = config_->FileLogger();
    shared_->maxBodyBytes = static_cast<std::uint64_t>(std::max<int64_t>(limits.MaxRequestBodyBytes, 0));
    shared_->table = std::make_shared<ConnectionTable>(static_cast<size_t>(std::max(limits.MaxConnections, 1)),
                                                       std::chrono::milliseconds(limits.RequestReadTimeoutMs));
  }

  ~beastServer() override { (void)StopListening(); }

  std::shared_ptr<ServerConfig> Config() const override { return config_; }

  base::Status StartListening(int port) override {
    if (listening_) return base::Ok();
    auto l = std::make_unique<Listening>(shared_);
    shared_->ioc.restart();  // after an earlier StopListening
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

    Accept(l.get());
    Expire(l.get());
    auto logger = config_->FileLogger();
    l->thread = platform::StartThread("server", [shared = shared_, logger] {
      try {
        shared->ioc.run();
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
    // The acceptor belongs to the serving thread: close it there. Connections still waiting
    // for a request are cut off, so the serving thread runs out of work and ends.
    asio::post(shared_->ioc, [raw, closed] {
      beast::error_code ec;
      raw->retry.cancel();
      raw->expiry.cancel();
      raw->acceptor.close(ec);
      raw->shared->table->StopListening();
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
    explicit Listening(std::shared_ptr<Shared> s)
        : shared(std::move(s)), acceptor(shared->ioc), retry(shared->ioc), expiry(shared->ioc) {}
    std::shared_ptr<Shared> shared;
    tcp::acceptor acceptor;
    asio::steady_timer retry;
    asio::steady_timer expiry;
    std::chrono::milliseconds backoff{0};
    std::thread thread;
  };

  // Cuts off connections whose request is overdue, at each next deadline.
  static void Expire(Listening* l) {
    if (!l->acceptor.is_open()) return;  // stopped: let the serving thread end
    l->expiry.expires_at(l->shared->table->Expire(Clock::now()));
    l->expiry.async_wait([l](beast::error_code ec) {
      if (!ec) Expire(l);
    });
  }

  static void Accept(Listening* l) {
    if (!l->acceptor.is_open()) return;
    auto& shared = *l->shared;
    // With every connection busy, accepting waits (new clients queue in the backlog) until
    // one of them ends.
    if (!shared.table->MakeRoom([l] { asio::post(l->shared->ioc, [l] { Accept(l); }); })) return;
    l->acceptor.async_accept([l](beast::error_code ec, tcp::socket socket) {
      auto shared = l->shared;
      auto& logger = shared->logger;
      if (ec == asio::error::operation_aborted) return;  // the listener was closed
      if (ec) {
        if (!IsTemporaryAcceptError(ec)) {
          logger->Error(base::Sprintf("server stopped serving: accept: %v", ec.message()));
          return;
        }
        // Out of descriptors or memory for a moment: pause and try again, as long-lived
        // servers do, instead of giving up on every later test case. Descriptors held by
        // connections that are only waiting are given back first.
        if (IsOutOfDescriptors(ec) && shared->table->CutOffOldestWaiting()) {
          l->backoff = std::chrono::milliseconds(1);
        } else {
          l->backoff =
              std::min(std::max(l->backoff * 2, std::chrono::milliseconds(5)), std::chrono::milliseconds(1000));
          logger->Error(
              base::Sprintf("accept error: %v; retrying in %v", ec.message(), base::DurationString(l->backoff)));
        }
        l->retry.expires_after(l->backoff);
        l->retry.async_wait([l](beast::error_code timerEc) {
          if (!timerEc) Accept(l);
        });
        return;
      }
      l->backoff = std::chrono::milliseconds(0);
      beast::error_code ignored;
      socket.set_option(tcp::no_delay(true), ignored);
      auto conn = std::make_shared<ConnectionTable::Entry>(std::move(socket));
      shared->table->Add(conn.get());
      ReadFirstHeader(std::move(conn), shared.get());
      Accept(l);
    });
  }

  std::shared_ptr<ServerConfig> config_;
  std::shared_ptr<Shared> shared_;
  std::unique_ptr<Listening> listening_;
};

}  // namespace

std::shared_ptr<VETRAServer> NewVETRAServer(std::shared_ptr<ServerConfig> config, config::ServerSettings limits) {
  auto routes = MakeHandlers(config);
  return std::make_shared<beastServer>(std::move(config), std::move(routes), limits);
}

std::shared_ptr<VETRAServer> NewVETRAServerWithRoutes(std::shared_ptr<ServerConfig> config,
                                                      std::vector<VersionedHandler> routes,
                                                      config::ServerSettings limits) {
  return std::make_shared<beastServer>(std::move(config), std::move(routes), limits);
}

}  // namespace server
