#pragma once
// The four products the launcher knows, and whether each is installed for the current user.
#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "src/channel/dispatcher.hpp"
#include "src/net/url.hpp"

namespace tessary {

struct ProductRow {
  std::string_view key;       // lower-case product key
  std::string_view name;      // display name, also the name of the product's registry key
  std::string_view bundleId;  // "orvane." + key
  std::string_view scheme;    // the product's URL scheme, "tessary-" + key
};

// In the tray's order.
inline constexpr std::array<ProductRow, 4> PRODUCT_TABLE = {{
    {"ardel", "Ardel", "orvane.ardel", "tessary-ardel"},
    {"sibbe", "Sibbe", "orvane.sibbe", "tessary-sibbe"},
    {"kesta", "Kesta", "orvane.kesta", "tessary-kesta"},
    {"velmo", "Velmo", "orvane.velmo", "tessary-velmo"},
}};

// The texts of an installation status.
inline constexpr std::string_view kInstalled = "installed";
inline constexpr std::string_view kNotInstalled = "not-installed";
inline constexpr std::string_view kUnknown = "unknown";

// The display name of a product's bundle id; exact, case-sensitive. Nothing for any other text.
std::optional<std::string_view> registry_product_name(std::string_view bundle_id);

// The text of a registry string value: REG_SZ, REG_EXPAND_SZ (kept unexpanded) or REG_MULTI_SZ
// (inner NULs become line feeds). UTF-16LE is decoded with U+FFFD for ill-formed units and an odd
// trailing byte; NULs at the end are removed. Nothing for any other type.
std::optional<std::string> decode_registry_text(std::string_view type, std::string_view data);

// The InstallPath value of a product's registry key, by display name. Only the names in
// PRODUCT_TABLE are looked up; any failure gives nothing.
std::optional<std::string> read_install_path(std::string_view display_name);

// "installed", "not-installed" or "unknown" (not a product). Reads the registry afresh each call.
std::string_view installation_status(std::string_view bundle_id);

// True for a host with at least one label in front of the product domain ("dl.<domain>"); the
// domain itself, other hosts and IP addresses are not product hosts.
bool is_product_host(const Url& url);

// The arguments of the commands about one product.
struct BundleIdArgs {
  std::string bundle_id;
  static constexpr auto fields() { return std::tuple{arg<ArgKind::Text>("bundleId", &BundleIdArgs::bundle_id)}; }
};

// Command is_installed {bundleId}: the installation status as a JSON string.
Outcome is_installed(App& app, const BundleIdArgs& args);

}  // namespace tessary
