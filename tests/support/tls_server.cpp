/*
 * Runs the shared server pieces on one io_context. serve starts an accept loop on the acceptor's
 * executor, and each accepted socket gets its own detached coroutine. For TLS, that coroutine
 * completes the server handshake before it awaits the handler. serve_input reads standard input
 * alongside and stops the io_context when input ends or fails, and that ends the accept loops and
 * connections with it. The acceptor and the TLS context are held by reference, so they must
 * outlive the io_context's run.
 */
#include "support/tls_server.hpp"

#include <unistd.h>

#include <utility>

namespace tessary::testing::server {

using asio::awaitable;
using asio::use_awaitable;
using asio::ip::tcp;

asio::ssl::context tls_context(const std::string& pki, std::string_view leaf) {
  asio::ssl::context context(asio::ssl::context::tls_server);
  // With pki "/p" and the default leaf, this reads /p/valid.pem and /p/valid.key; a missing or
  // unreadable file throws from asio.
  const std::string base = pki + "/" + std::string(leaf);
  context.use_certificate_chain_file(base + ".pem");
  context.use_private_key_file(base + ".key", asio::ssl::context::pem);
  return context;
}

namespace {

awaitable<void> handshake_then(tcp::socket socket, asio::ssl::context& tls, TlsHandler handler) {
  TlsStream stream(std::move(socket), tls);
  asio::error_code ec;
  co_await stream.async_handshake(asio::ssl::stream_base::server, asio::redirect_error(use_awaitable, ec));
  if (ec) co_return;
  co_await handler(stream);
}

awaitable<void> plain(tcp::socket socket, PlainHandler handler) { co_await handler(socket); }

// `start` spawns the connection's coroutine for an accepted socket.
template <class Start>
awaitable<void> accept_each(tcp::acceptor& acceptor, Start start) {
  for (;;) {
    asio::error_code ec;
    tcp::socket socket = co_await acceptor.async_accept(asio::redirect_error(use_awaitable, ec));
    if (ec) continue;
    start(std::move(socket));
  }
}

awaitable<void> read_input(asio::io_context& io, std::function<void(std::string_view)> on_line) {
  // A duplicate of descriptor 0: the stream descriptor closes its own copy when it goes, so the
  // process's standard input stays open.
  asio::posix::stream_descriptor in(io, ::dup(0));
  std::string buffer;
  for (;;) {
    asio::error_code ec;
    const auto n = co_await asio::async_read_until(in, asio::dynamic_buffer(buffer), '\n',
                                                   asio::redirect_error(use_awaitable, ec));
    if (ec) break;
    // n counts the newline, so n - 1 drops it; bytes read past the newline stay in buffer for the
    // next line.
    if (on_line) on_line(std::string_view(buffer).substr(0, n - 1));
    buffer.erase(0, n);
  }
  io.stop();
}

}  // namespace

void serve(tcp::acceptor& acceptor, asio::ssl::context& tls, TlsHandler handler) {
  auto start = [&acceptor, &tls, handler](tcp::socket socket) {
    asio::co_spawn(acceptor.get_executor(), handshake_then(std::move(socket), tls, handler), asio::detached);
  };
  asio::co_spawn(acceptor.get_executor(), accept_each(acceptor, start), asio::detached);
}

void serve(tcp::acceptor& acceptor, PlainHandler handler) {
  auto start = [&acceptor, handler](tcp::socket socket) {
    asio::co_spawn(acceptor.get_executor(), plain(std::move(socket), handler), asio::detached);
  };
  asio::co_spawn(acceptor.get_executor(), accept_each(acceptor, start), asio::detached);
}

awaitable<void> end_connection(TlsStream& stream) {
  asio::error_code ec;
  co_await stream.async_shutdown(asio::redirect_error(use_awaitable, ec));
  close_socket(stream.next_layer());
}

void close_socket(tcp::socket& socket) {
  asio::error_code ec;
  socket.shutdown(tcp::socket::shutdown_both, ec);
  socket.close(ec);
}

void serve_input(asio::io_context& io, std::function<void(std::string_view)> on_line) {
  asio::co_spawn(io, read_input(io, std::move(on_line)), asio::detached);
}

}  // namespace tessary::testing::server
