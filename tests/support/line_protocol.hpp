#pragma once
// The line protocol between a test and the test servers it starts (tests/programs/): the test
// writes one command a line to the server's standard input, "<WORD> <argument>" ("-" when there is
// none), and the server answers each with "ACK <WORD>" or "ERR <why>". The server writes a line
// "REQ <field>\t<field>..." for each request it reads, before answering it, each field escaped
// (\\, \t, \n, \r, other control bytes as \xHH). Link with the `line_protocol` CMake target.
//
//   serve_input(io, [](std::string_view line) { answer_command(line, run); });  // a server
//   CommandedServer server({path, "--flag", ...}, "account server");          // a test's fixture
//   server.start(); server.command("OPEN", "gate"); server.requests(6);
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/server_process.hpp"

namespace tessary::testing {

// The server's side.
namespace server {

// One field of a request line, escaped; unescape() reads it back.
std::string escape(std::string_view field);

// Writes "REQ <field>\t<field>..." to standard output, each field escaped, and flushes it.
void print_request(std::initializer_list<std::string_view> fields);

// Runs one command line: `run` gets its word and its argument (the rest of the line after the
// first blank) and answers nothing to acknowledge it, or why it refuses it. Writes the answer.
using CommandRunner = std::function<std::optional<std::string>(std::string_view word, std::string_view arg)>;
void answer_command(std::string_view line, const CommandRunner& run);

}  // namespace server

std::string unescape(std::string_view field);

// The test's side: a server program as a child of the test, spoken to by this protocol.
class CommandedServer {
 public:
  // Starts `args[0]` and reads its first line; `name` is for error messages.
  CommandedServer(const std::vector<std::string>& args, std::string name);
  CommandedServer(const CommandedServer&) = delete;
  CommandedServer& operator=(const CommandedServer&) = delete;

  const std::string& first_line() const { return process_.first_line(); }

  // From now on the server's lines are read on a thread of their own. Call once.
  void start();

  // Sends one command line and waits for its answer; throws when the server ended first.
  void command(std::string_view word, std::string_view arg);

  // Every request line read so far, oldest first, as `fields` fields (unescaped; a missing one is
  // empty). A request shows here before its answer is sent, and every request whose answer (or
  // dropped connection) the test has seen shows here.
  std::vector<std::vector<std::string>> requests(std::size_t fields);

 private:
  void take_line(std::string_view line);  // under the process lock

  std::string name_;
  std::condition_variable acked_changed_;
  std::uint64_t sent_ = 0, acked_ = 0;
  bool ended_ = false;
  std::vector<std::vector<std::string>> requests_;
  ServerProcess process_;  // last: its reader thread, which uses the members above, ends first
};

}  // namespace tessary::testing
