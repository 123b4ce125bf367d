#pragma once
// A call's arguments: decoded by key from the page's JSON object into the body's own struct. The
// struct lists its fields once (key, kind, optional, member), and the row's argument list is
// taken from that list, so what the page sends and what the body reads cannot disagree.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <variant>
#include <vector>

#include "platform/dialogs.hpp"
#include "src/base/json.hpp"
#include "src/base/proxy_config.hpp"
#include "src/base/result.hpp"

namespace tessary {

enum class ArgKind {
  Text,         // JSON string
  U64,          // unsigned 64-bit integer
  U16,          // unsigned 16-bit integer
  Count,        // unsigned integer (a count of things)
  Proxy,        // ProxyConfig: an object with scheme, host and port, or an array of those three
  Bool,         // JSON boolean
  Any,          // any JSON value, null included; required means the key is present
  FileFilters,  // a list of {name, extensions: [text]}
};

struct ArgSpec {
  std::string_view key;
  ArgKind kind;
  bool optional = false;
};

// One decoded value; nothing (monostate) for an optional argument not given.
using ArgValue = std::variant<std::monostate, std::string, std::uint64_t, ProxyConfig, bool, json,
                              std::vector<platform::FileFilter>>;

// What decoding errors name: "command `NAME`" or "platform operation `NAME`".
struct Callee {
  std::string_view kind;
  std::string_view name;
};

// Decode one argument by its exact key, a command's or a platform operation's. Errors name the key
// and the callee.
Result<ArgValue> decode_command_arg(Callee callee, const ArgSpec& spec, const json& args);
// Decode a call's arguments (a JSON object, or null for none) in the declared order; the first
// failure wins.
Result<std::vector<ArgValue>> decode_args(Callee callee, std::span<const ArgSpec> specs, const json& args);

// The member type of a required argument of each kind.
template <ArgKind K>
consteval auto arg_type() {
  if constexpr (K == ArgKind::Text)
    return std::type_identity<std::string>{};
  else if constexpr (K == ArgKind::U64 || K == ArgKind::Count)
    return std::type_identity<std::uint64_t>{};
  else if constexpr (K == ArgKind::U16)
    return std::type_identity<std::uint16_t>{};
  else if constexpr (K == ArgKind::Proxy)
    return std::type_identity<ProxyConfig>{};
  else if constexpr (K == ArgKind::Bool)
    return std::type_identity<bool>{};
  else if constexpr (K == ArgKind::Any)
    return std::type_identity<json>{};
  else
    return std::type_identity<std::vector<platform::FileFilter>>{};
}
template <ArgKind K>
using ArgType = typename decltype(arg_type<K>())::type;

// One field of an argument struct.
template <class S, class M>
struct ArgField {
  ArgSpec spec;
  M S::*member;
};

// A required argument: the member has the kind's type.
template <ArgKind K, class S, class M>
constexpr ArgField<S, M> arg(std::string_view key, M S::*member) {
  static_assert(std::is_same_v<M, ArgType<K>>, "the member's type does not fit the argument's kind");
  return {{key, K, false}, member};
}
// An optional argument: the member is a std::optional of the kind's type; a flag reads as false,
// a list as empty and a value of any kind as null when not given.
template <ArgKind K, class S, class M>
constexpr ArgField<S, M> optional_arg(std::string_view key, M S::*member) {
  using T = ArgType<K>;
  constexpr bool defaulted = K == ArgKind::Bool || K == ArgKind::FileFilters || K == ArgKind::Any;
  static_assert(std::is_same_v<M, std::optional<T>> || (defaulted && std::is_same_v<M, T>),
                "the member's type does not fit the optional argument's kind");
  return {{key, K, true}, member};
}

// A call without arguments.
struct NoArgs {
  static constexpr auto fields() { return std::tuple<>(); }
};

// The argument list of a struct, in its fields' order.
template <class A>
inline constexpr auto kArgSpecs =
    std::apply([](auto... field) { return std::array<ArgSpec, sizeof...(field)>{field.spec...}; }, A::fields());

namespace detail {

template <class T>
struct Optional : std::false_type {};
template <class T>
struct Optional<std::optional<T>> : std::true_type {};

// A value decoded for a member of type T; the 16-bit kind decodes as 64 bits, range checked.
template <class T>
using Decoded = std::conditional_t<std::is_same_v<T, std::uint16_t>, std::uint64_t, T>;

template <class M>
void take(M& member, ArgValue& value) {
  if constexpr (Optional<M>::value) {
    using T = typename M::value_type;
    if (auto* v = std::get_if<Decoded<T>>(&value)) member = static_cast<T>(std::move(*v));
  } else {
    if (auto* v = std::get_if<Decoded<M>>(&value)) member = static_cast<M>(std::move(*v));
  }
}

}  // namespace detail

// The struct of decoded values, as decode_args made them from kArgSpecs<A>.
template <class A>
A args_from(std::vector<ArgValue> values) {
  A out{};
  std::size_t i = 0;
  std::apply([&](auto... field) { (detail::take(out.*(field.member), values.at(i++)), ...); }, A::fields());
  return out;
}

}  // namespace tessary
