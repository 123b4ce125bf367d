// Writes and deletes values of the launcher's per-user registry hive (see platform/registry.hpp).
// Product installers run it to record where they put a product; tests use it to set up a hive.
//
//   tessary-registry set KEY NAME REG_SZ|REG_EXPAND_SZ TEXT
//   tessary-registry set KEY NAME REG_MULTI_SZ [TEXT...]
//   tessary-registry set KEY NAME REG_DWORD NUMBER
//   tessary-registry delete KEY NAME
//
// KEY is under HKEY_CURRENT_USER, parts separated by backslashes ('Software\Orvane\Velmo').
// Exit status: 0 done, 1 the hive could not be changed, 2 a usage error.
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/atomic_file.hpp"
#include "platform/registry.hpp"
#include "src/base/env.hpp"

namespace {

constexpr int kFailed = 1;
constexpr int kUsage = 2;

constexpr const char* kUsageText =
    "usage: tessary-registry set KEY NAME REG_SZ|REG_EXPAND_SZ TEXT\n"
    "       tessary-registry set KEY NAME REG_MULTI_SZ [TEXT...]\n"
    "       tessary-registry set KEY NAME REG_DWORD NUMBER\n"
    "       tessary-registry delete KEY NAME\n";

int usage_error(const std::string& what) {
  std::fprintf(stderr, "tessary-registry: %s\n%s", what.c_str(), kUsageText);
  return kUsage;
}

int failure(const std::string& what) {
  std::fprintf(stderr, "tessary-registry: %s\n", what.c_str());
  return kFailed;
}

// UTF-16LE of valid UTF-8 text, as the registry stores strings.
void append_utf16le(std::string& out, std::string_view utf8) {
  auto put = [&](std::uint32_t unit) {
    out += static_cast<char>(unit & 0xFF);
    out += static_cast<char>((unit >> 8) & 0xFF);
  };
  for (size_t i = 0; i < utf8.size();) {
    const auto c = static_cast<unsigned char>(utf8[i]);
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : 4;
    std::uint32_t cp = len == 1 ? c : len == 2 ? (c & 0x1F) : len == 3 ? (c & 0x0F) : (c & 0x07);
    for (size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(utf8[i + k]) & 0x3F);
    i += len;
    if (cp < 0x10000) {
      put(cp);
    } else {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    }
  }
}

const std::string kNul16("\0\0", 2);

// Decimal or 0x-prefixed hexadecimal, 0 to 4294967295.
bool parse_dword(std::string_view text, std::uint32_t& value) {
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
  }
  if (text.empty() || text.size() > 10) return false;
  std::uint64_t n = 0;
  for (char c : text) {
    int d;
    if (c >= '0' && c <= '9')
      d = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f')
      d = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F')
      d = c - 'A' + 10;
    else
      return false;
    n = n * base + d;
    if (n > 0xFFFFFFFFu) return false;
  }
  value = static_cast<std::uint32_t>(n);
  return true;
}

int set_value(std::string_view key, std::string_view name, std::string_view type,
              const std::vector<std::string_view>& data) {
  for (auto text : data)
    if (!tessary::is_valid_utf8(text)) return usage_error("text is not valid UTF-8");

  std::string bytes;
  if (type == "REG_SZ" || type == "REG_EXPAND_SZ") {
    if (data.size() != 1) return usage_error(std::string(type) + " takes exactly one TEXT");
    append_utf16le(bytes, data[0]);
    bytes += kNul16;
  } else if (type == "REG_MULTI_SZ") {
    // Each string ends with a NUL and the list with one more; an empty string would end the list early.
    for (auto text : data) {
      if (text.empty()) return usage_error("REG_MULTI_SZ cannot hold an empty string");
      append_utf16le(bytes, text);
      bytes += kNul16;
    }
    bytes += kNul16;
  } else if (type == "REG_DWORD") {
    std::uint32_t n = 0;
    if (data.size() != 1 || !parse_dword(data[0], n))
      return usage_error("REG_DWORD takes one NUMBER from 0 to 4294967295 (decimal or 0x hexadecimal)");
    for (int i = 0; i < 4; ++i) bytes += static_cast<char>((n >> (8 * i)) & 0xFF);
  } else {
    return usage_error("unknown type " + std::string(type) + " (REG_SZ, REG_EXPAND_SZ, REG_MULTI_SZ or REG_DWORD)");
  }

  auto file = tessary::platform::registry_value_file(key, name);
  if (!file.ok()) return usage_error(file.error());
  std::string contents(type);
  contents += '\n';
  contents += bytes;
  // Readers see the old value or the new one, never a part.
  if (auto written = tessary::platform::write_file_atomically(*file, contents); !written.ok())
    return failure(written.error());
  return 0;
}

int delete_value(std::string_view key, std::string_view name) {
  auto file = tessary::platform::registry_value_file(key, name);
  if (!file.ok()) return usage_error(file.error());
  if (unlink(file->c_str()) != 0) {
    const int error = errno;
    if (error == ENOENT || error == ENOTDIR)
      return failure("no value " + std::string(name) + " in key " + std::string(key));
    return failure("cannot delete " + file->string() + ": " + std::strerror(error));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string_view> args(argv + 1, argv + argc);
  if (args.empty()) return usage_error("no command");
  if (args[0] == "set") {
    if (args.size() < 4) return usage_error("set needs KEY, NAME and TYPE");
    return set_value(args[1], args[2], args[3], {args.begin() + 4, args.end()});
  }
  if (args[0] == "delete") {
    if (args.size() != 3) return usage_error("delete takes KEY and NAME");
    return delete_value(args[1], args[2]);
  }
  return usage_error("unknown command " + std::string(args[0]));
}
