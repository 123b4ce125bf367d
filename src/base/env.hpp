#pragma once
#include <optional>
#include <string>

namespace tessary {

// The text of an environment variable, or nothing when it is unset or not valid UTF-8.
std::optional<std::string> read_env_var(const char* name);
// The bytes of an environment variable as the system holds them, valid text or not (a path); nothing
// when it is unset.
std::optional<std::string> read_env_bytes(const char* name);

bool is_valid_utf8(std::string_view text);

}  // namespace tessary
