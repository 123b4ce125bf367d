#pragma once
// A value or an error, for code paths where failure is an ordinary outcome.
// (std::expected arrives with C++23; this is the small subset we need.)
#include <cassert>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace tessary {

template <class E>
struct Err {
  E error;
};
template <class E>
Err(E) -> Err<E>;
inline Err<std::string> err(std::string text) { return {std::move(text)}; }

template <class U>
inline constexpr bool is_err_v = false;
template <class U>
inline constexpr bool is_err_v<Err<U>> = true;

template <class T, class E = std::string>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  // A value of another type that makes a T, such as a sorted JSON value for an ordered one.
  template <class U>
  requires(!std::is_same_v<std::decay_t<U>, T> && !is_err_v<std::decay_t<U>> &&
           !std::is_same_v<std::decay_t<U>, Result> && std::is_constructible_v<T, U&&>) Result(U&& value)
      : v_(std::in_place_index<0>, T(std::forward<U>(value))) {}
  template <class U>
  Result(Err<U> e) : v_(std::in_place_index<1>, E(std::move(e.error))) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & {
    assert(ok());
    return std::get<0>(v_);
  }
  const T& value() const& {
    assert(ok());
    return std::get<0>(v_);
  }
  T&& value() && {
    assert(ok());
    return std::get<0>(std::move(v_));
  }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  E& error() & {
    assert(!ok());
    return std::get<1>(v_);
  }
  const E& error() const& {
    assert(!ok());
    return std::get<1>(v_);
  }
  E&& error() && {
    assert(!ok());
    return std::get<1>(std::move(v_));
  }

 private:
  std::variant<T, E> v_;
};

// Success without a value. A Status is a Result, so dropping one unread is a warning too.
struct Unit {};
template <class E = std::string>
using Status = Result<Unit, E>;
inline constexpr Unit ok_unit{};

}  // namespace tessary
