#pragma once
// What the HTTPS test servers in tests/programs/ share: listening and accepting, the TLS handshake
// with a leaf of the test PKI (tests/support/make-test-pki), each connection handed to the
// server's handler on a coroutine of its own, and the end of the server at the end of its
// standard input. Link with the `tls_server` CMake target.
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace tessary::testing::server {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;
// One connection, from its first read; the stream lives until the handler returns.
using TlsHandler = asio::awaitable<void> (*)(TlsStream&);
using PlainHandler = asio::awaitable<void> (*)(asio::ip::tcp::socket&);

// A server context serving the PKI's leaf `leaf`: <pki>/<leaf>.pem (its chain) and <pki>/<leaf>.key.
asio::ssl::context tls_context(const std::string& pki, std::string_view leaf = "valid");

// Accepts connections for as long as the io_context runs; a failed accept is skipped, and a
// connection whose handshake fails is dropped before `handler` sees it.
void serve(asio::ip::tcp::acceptor& acceptor, asio::ssl::context& tls, TlsHandler handler);
// The same without TLS.
void serve(asio::ip::tcp::acceptor& acceptor, PlainHandler handler);

// The end of a connection: close_notify, then FIN, then the socket closed.
asio::awaitable<void> end_connection(TlsStream& stream);
// FIN and the socket closed, without a word of TLS.
void close_socket(asio::ip::tcp::socket& socket);

// Reads standard input a line at a time, each (without its newline) to `on_line` when given, and
// stops `io` at its end: the test that started the server is done, or gone, so the server never
// outlives it.
void serve_input(asio::io_context& io, std::function<void(std::string_view)> on_line = {});

}  // namespace tessary::testing::server
