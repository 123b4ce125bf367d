#include "support/line_protocol.hpp"

#include <iostream>
#include <stdexcept>

namespace tessary::testing {

namespace server {

std::string escape(std::string_view field) {
  std::string out;
  for (unsigned char c : field) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\t')
      out += "\\t";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else if (c < 0x20 || c == 0x7f) {
      static constexpr char kHex[] = "0123456789abcdef";
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

void print_request(std::initializer_list<std::string_view> fields) {
  std::string line = "REQ ";
  for (const auto field : fields) {
    if (line.size() > 4) line += '\t';
    line += escape(field);
  }
  std::cout << line << std::endl;
}

void answer_command(std::string_view line, const CommandRunner& run) {
  const auto space = line.find(' ');
  const std::string_view word = line.substr(0, space);
  const std::string_view arg = space == std::string_view::npos ? std::string_view() : line.substr(space + 1);
  if (auto refused = run(word, arg))
    std::cout << "ERR " << *refused << std::endl;
  else
    std::cout << "ACK " << word << std::endl;
}

}  // namespace server

std::string unescape(std::string_view field) {
  std::string out;
  for (size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char c = field[++i];
    if (c == 't')
      out += '\t';
    else if (c == 'n')
      out += '\n';
    else if (c == 'r')
      out += '\r';
    else if (c == 'x' && i + 2 < field.size()) {
      out += static_cast<char>(std::stoi(std::string(field.substr(i + 1, 2)), nullptr, 16));
      i += 2;
    } else
      out += c;
  }
  return out;
}

CommandedServer::CommandedServer(const std::vector<std::string>& args, std::string name)
    : name_(name), process_(args, std::move(name)) {}

void CommandedServer::start() {
  process_.start([this](std::string_view line) { take_line(line); },
                 [this] {
                   ended_ = true;
                   acked_changed_.notify_all();
                 });
}

void CommandedServer::command(std::string_view word, std::string_view arg) {
  auto lock = process_.lock();
  process_.write_line(std::string(word) + " " + std::string(arg));
  const auto want = ++sent_;  // counted once sent: a refused line gets no answer
  acked_changed_.wait(lock, [&] { return acked_ >= want || ended_; });
  if (acked_ < want) throw std::runtime_error(name_ + ": ended before answering a command");
}

std::vector<std::vector<std::string>> CommandedServer::requests(std::size_t fields) {
  command("SYNC", "-");
  auto lock = process_.lock();
  process_.drain();
  auto requests = requests_;
  for (auto& request : requests) request.resize(fields);
  return requests;
}

void CommandedServer::take_line(std::string_view line) {
  if (line.starts_with("ACK ") || line.starts_with("ERR ")) {
    ++acked_;
    acked_changed_.notify_all();
  } else if (line.starts_with("REQ ")) {
    std::vector<std::string> fields;
    std::string_view rest = line.substr(4);
    for (size_t tab; (tab = rest.find('\t')) != std::string_view::npos; rest.remove_prefix(tab + 1)) {
      fields.push_back(unescape(rest.substr(0, tab)));
    }
    fields.push_back(unescape(rest));
    requests_.push_back(std::move(fields));
  }
}

}  // namespace tessary::testing
