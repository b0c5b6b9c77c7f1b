#include "vetra/server/testing/http_test_client.h"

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
    req.keep_alive(false);
    req.body() = std::string(body);
    req.prepare_payload();
    if (body.empty() && method != "POST" && method != "PUT") req.content_length(0);
    http::write(socket, req);
    boost::beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    if (method == "HEAD") parser.skip(true);
    http::read(socket, buffer, parser);
    HttpResult out;
    out.status = static_cast<int>(parser.get().result_int());
    out.body = parser.get().body();
    for (const auto& field : parser.get())
      out.headers[base::ToLower(std::string(field.name_string()))] = std::string(field.value());
    boost::system::error_code ec;
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
    return out;
  } catch (const std::exception& e) {
    return base::Err(e.what());
  }
}

}  // namespace server::testing
