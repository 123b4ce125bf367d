#pragma once
// The request log the tests read: one JSON object per line, written before the request is
// answered. Secrets never reach it: the values of credential headers and of secret body fields
// are replaced by "[redacted]", and each replaced value's SHA-256 is listed under "redactions",
// so a test can tell that a key was sent, and how often, without the file holding it.
//
//   {"time":"2026-05-04T09:12:31.123Z","port":5000,"method":"PUT","path":"/api/ai/config","query":"",
//    "headers":[["Host","localhost:5000"],["Content-Type","application/json"]],
//    "body":"{\"provider\":\"openai\",\"apiKey\":\"[redacted]\"}",
//    "redactions":[{"in":"body","name":"apiKey","sha256":"<64 hex>"}]}
#include <filesystem>
#include <string>
#include <string_view>

#include "tools/standin_bridge/request.hpp"

namespace standin {

class RequestLog {
 public:
  RequestLog() = default;
  ~RequestLog();
  RequestLog(const RequestLog&) = delete;
  RequestLog& operator=(const RequestLog&) = delete;

  // Appends to `file` from now on (made 0600 when missing); an error text when it cannot be opened.
  std::string open(const std::filesystem::path& file);
  void record(const Request& request);

 private:
  int fd_ = -1;
};

// The record of one request as the log writes it (a line without its '\n').
std::string request_record(const Request& request);

// SHA-256 of `text` as 64 lower-case hexadecimal characters.
std::string sha256_hex(std::string_view text);

}  // namespace standin
