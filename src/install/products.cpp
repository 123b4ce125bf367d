/*
 * Maps bundle ids to product display names through PRODUCT_TABLE, reads each product's InstallPath
 * registry value and turns the result into the status text the is_installed command answers.
 * installation_status chains registry_product_name, then read_install_path, which fetches the raw
 * value and passes it through decode_registry_text to turn little-endian UTF-16 into UTF-8.
 * is_product_host is a separate test of a URL's host against the product domain.
 */
#include "src/install/products.hpp"

#include <cstdint>

#include "build_settings.hpp"
#include "platform/registry.hpp"

namespace tessary {

std::optional<std::string_view> registry_product_name(std::string_view bundle_id) {
  for (const auto& row : PRODUCT_TABLE)
    if (row.bundleId == bundle_id) return row.name;
  return std::nullopt;
}

bool is_product_host(const Url& url) {
  constexpr std::string_view kSuffix = "." TESSARY_PRODUCT_DOMAIN;
  if (url.host_type() != Url::HostType::Domain) return false;
  const auto host = *url.host();
  // The suffix starts with a dot, so a host that only ends in the domain's letters fails, and the
  // strict size test leaves out a host that is nothing but the suffix.
  return host.size() > kSuffix.size() && host.ends_with(kSuffix);
}

namespace {

// Example: 0xE9 is below 0x800, so it becomes 0xC3 0xA9 (0xC0|0x03, 0x80|0x29).
void append_utf8(std::string& out, std::uint32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

constexpr std::uint32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<std::string> decode_registry_text(std::string_view type, std::string_view data) {
  const bool multi = type == "REG_MULTI_SZ";
  if (!multi && type != "REG_SZ" && type != "REG_EXPAND_SZ") return std::nullopt;

  // Unit i is bytes 2i and 2i+1, low byte first: 0x41 0x00 gives 0x0041.
  auto unit = [&](size_t i) {
    return static_cast<std::uint16_t>(static_cast<unsigned char>(data[2 * i]) |
                                      (static_cast<unsigned char>(data[2 * i + 1]) << 8));
  };
  const size_t units = data.size() / 2;
  std::string text;
  text.reserve(data.size());
  for (size_t i = 0; i < units; ++i) {
    const std::uint16_t u = unit(i);
    // A high surrogate followed by a low one is one code point: 0xD83D 0xDE00 gives 0x10000 +
    // (0x3D << 10) + 0x200 = 0x1F600.
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units && unit(i + 1) >= 0xDC00 && unit(i + 1) <= 0xDFFF) {
      append_utf8(text, 0x10000 + ((static_cast<std::uint32_t>(u) - 0xD800) << 10) + (unit(i + 1) - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(text, kReplacement);  // a lone surrogate
    } else {
      append_utf8(text, u);
    }
  }
  // The lone last byte of an odd-sized value was never read as part of a unit.
  if (data.size() % 2 != 0) append_utf8(text, kReplacement);

  while (!text.empty() && text.back() == '\0') text.pop_back();
  // The trailing NULs are already gone, so only separators remain: "a\0b\0\0" becomes "a\nb".
  if (multi)
    for (char& c : text)
      if (c == '\0') c = '\n';
  return text;
}

std::optional<std::string> read_install_path(std::string_view display_name) {
  // The key path is built from our own table's names only, never from a caller's text.
  for (const auto& row : PRODUCT_TABLE) {
    if (row.name != display_name) continue;
    std::string key = "Software\\Orvane\\";
    key.append(row.name);
    auto value = platform::read_registry_value(key, "InstallPath");
    // A value that cannot be read gives nothing, which installation_status reports as not
    // installed.
    if (!value.ok()) return std::nullopt;
    return decode_registry_text(value->type, value->data);
  }
  return std::nullopt;
}

std::string_view installation_status(std::string_view bundle_id) {
  const auto name = registry_product_name(bundle_id);
  // Only a bundle id missing from the table is unknown.
  if (!name) return kUnknown;
  const auto path = read_install_path(*name);
  // The folder itself is not looked at: a value naming a removed folder still counts.
  if (!path || path->empty()) return kNotInstalled;
  return kInstalled;
}

Outcome is_installed(App&, const BundleIdArgs& args) { return json(std::string(installation_status(args.bundle_id))); }

}  // namespace tessary
