/*
 * Turns each request into one JSON line for the request log and appends that line to a file.
 * request_record copies method, path, query and headers, puts "[redacted]" in place of credential
 * header values and secret string fields of the body, and lists the SHA-256 of each replaced
 * value. redact_body scans the body as text with string_end and skip_space instead of parsing it,
 * so a body that is not JSON is copied unchanged. RequestLog owns the descriptor that open sets
 * and record writes to, and record does nothing until open has succeeded.
 */
#include "tools/standin_bridge/request_log.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "src/base/json.hpp"
#include "tools/standin_bridge/output.hpp"

namespace standin {

namespace {

using tessary::ordered_json;

constexpr const char* kRedacted = "[redacted]";

// Names are compared after lower-casing, so "Authorization" and "AUTHORIZATION" both count.
bool secret_header(std::string_view name) {
  const std::string n = lower(name);
  return n == "authorization" || n == "proxy-authorization" || n == "cookie" || n == "x-api-key" || n == "api-key";
}

// Exact matches after lower-casing: "apiKey" and "API_KEY" are secret, while "apiKeyId" is not.
bool secret_field(std::string_view name) {
  const std::string n = lower(name);
  for (const char* s : {"apikey", "api_key", "accesstoken", "access_token", "refreshtoken", "refresh_token", "token",
                        "password", "secret", "clientsecret", "client_secret"})
    if (n == s) return true;
  return false;
}

// The end (one past the closing quote) of the JSON string that opens at `start`, or npos.
size_t string_end(std::string_view text, size_t start) {
  // A backslash skips the character after it, so an escaped quote does not end the string.
  for (size_t i = start + 1; i < text.size(); ++i) {
    if (text[i] == '\\')
      ++i;
    else if (text[i] == '"')
      return i + 1;
  }
  return std::string_view::npos;
}

size_t skip_space(std::string_view text, size_t i) {
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  return i;
}

// Unescapes a quoted JSON token, so escaped characters in a key are compared as the characters
// they stand for. If parsing fails, the outer quotes are stripped and the rest is used raw.
std::string decoded(std::string_view token) {
  try {
    return tessary::json::parse(token).get<std::string>();
  } catch (const std::exception&) {
    return std::string(token.substr(1, token.size() - 2));
  }
}

// The body with the string value of every secret field replaced, wherever it stands, the rest
// byte for byte; works on text that is not JSON at all too (nothing is replaced then).
std::string redact_body(std::string_view body, ordered_json& redactions) {
  std::string out;
  size_t copied = 0;
  // Walks the body from quote to quote. copied marks how far the body has already gone into out,
  // and only the spans before each redacted value are appended in the loop.
  for (size_t i = 0; i < body.size();) {
    if (body[i] != '"') {
      ++i;
      continue;
    }
    const size_t end = string_end(body, i);
    if (end == std::string_view::npos) break;
    const std::string_view key = body.substr(i, end - i);
    size_t next = skip_space(body, end);
    // A string not followed by ':' is a value or an array item and is jumped over whole, so its
    // contents are never read as keys.
    if (next >= body.size() || body[next] != ':' || !secret_field(decoded(key))) {
      i = end;
      continue;
    }
    const size_t value = skip_space(body, next + 1);
    // A secret key whose value is not a string (a number, object or array) is left as it is.
    // Scanning resumes at that value, so keys inside a nested object are still checked.
    if (value >= body.size() || body[value] != '"') {
      i = value;
      continue;
    }
    const size_t value_end = string_end(body, value);
    if (value_end == std::string_view::npos) break;
    // The digest is of the unescaped value: for {"token":"abc"} the body becomes
    // {"token":"[redacted]"}, and the entry holds the SHA-256 of abc.
    redactions.push_back({{"in", "body"},
                          {"name", decoded(key)},
                          {"sha256", sha256_hex(decoded(body.substr(value, value_end - value)))}});
    out.append(body.substr(copied, value - copied));
    out += '"';
    out += kRedacted;
    out += '"';
    copied = i = value_end;
  }
  // Also reached through the breaks above, which leave an unterminated string and everything after
  // it unchanged.
  out.append(body.substr(copied));
  return out;
}

}  // namespace

// For SHA-256, EVP_Digest writes 32 bytes and sets size to that count, which gives 64 hex
// characters.
std::string sha256_hex(std::string_view text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_Digest(text.data(), text.size(), digest, &size, EVP_sha256(), nullptr);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < size; ++i) {
    out += kHex[digest[i] >> 4];
    out += kHex[digest[i] & 15];
  }
  return out;
}

std::string request_record(const Request& request) {
  ordered_json redactions = ordered_json::array();
  ordered_json headers = ordered_json::array();
  for (const auto& [name, value] : request.headers) {
    if (!secret_header(name)) {
      headers.push_back({name, value});
      continue;
    }
    // "Bearer <token>" keeps its scheme word; the digest is the credential's alone.
    std::string_view credential = value;
    std::string shown = kRedacted;
    // Only the first space splits the value. Without a space, the whole value is hidden and
    // digested. With "Basic a b", the digest covers "a b".
    if (const size_t space = credential.find(' '); space != std::string_view::npos) {
      shown = std::string(credential.substr(0, space)) + " " + kRedacted;
      credential = credential.substr(space + 1);
    }
    headers.push_back({name, shown});
    redactions.push_back({{"in", "header"}, {"name", name}, {"sha256", sha256_hex(credential)}});
  }
  // The body is redacted after the headers, so body entries follow header entries in redactions.
  const std::string body = redact_body(request.body, redactions);
  const ordered_json record{{"time", utc_time_stamp()},
                            {"port", request.port},
                            {"method", printable(request.method)},
                            {"path", printable(request.path)},
                            {"query", printable(request.query)},
                            {"headers", std::move(headers)},
                            {"body", body},
                            {"redactions", std::move(redactions)}};
  return tessary::dump_json(record);
}

RequestLog::~RequestLog() {
  if (fd_ >= 0) ::close(fd_);
}

std::string RequestLog::open(const std::filesystem::path& file) {
  // With O_APPEND each write goes to the end of the file, even when other writers share it. The
  // 0600 mode applies only when the file is created.
  fd_ = ::open(file.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  if (fd_ < 0) return "cannot open the request log " + file.string() + ": " + std::strerror(errno);
  return {};
}

void RequestLog::record(const Request& request) {
  // Until open succeeds, fd_ stays -1 and requests are not logged.
  if (fd_ < 0) return;
  const std::string line = request_record(request) + "\n";
  std::string_view rest = line;
  while (!rest.empty()) {
    const ssize_t n = ::write(fd_, rest.data(), rest.size());
    // A write interrupted by a signal is retried. Any other error, or a zero count, drops the rest
    // of the line.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    rest.remove_prefix(static_cast<size_t>(n));
  }
}

}  // namespace standin
