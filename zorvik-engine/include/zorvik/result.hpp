#pragma once
// Result<T, E>: the value of a fallible operation, or the error that stopped it.
//
// Errors are values in this code base: operations return a Result rather than throw.
// `Error` is the general error (a snake_case code, a human detail and an optional hint);
// subsystems with a closed set of kinds (EngineError) use their own E.
// A Result is a plain value: copy it, move it, hand it across threads.

#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

namespace zorvik {

struct Error {
  std::string code;                 // snake_case: "not_found", "internal", ...
  std::string detail;               // for people
  std::optional<std::string> hint;  // optional machine-readable hint

  friend bool operator==(const Error&, const Error&) = default;
};

// Wraps an error so that Result<T, E> can be built from it even when T and E convert
// into each other.
template <class E>
struct Failure {
  E error;
};
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return {std::forward<E>(e)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  // A default value (for frameworks that need one, such as co_spawn's completion).
  Result() requires std::is_default_constructible_v<T> : v_(std::in_place_index<0>) {}
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  Result(Failure<E> f) : v_(std::in_place_index<1>, std::move(f.error)) {}
  template <class U = E, class = std::enable_if_t<!std::is_convertible_v<U, T>>>
  Result(E error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  const E& error() const& { return std::get<1>(v_); }
  E&& error() && { return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, E> v_;
};

// Result of an operation that has nothing to return.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  Result() = default;
  Result(Failure<E> f) : error_(std::move(f.error)) {}
  Result(E error) : error_(std::move(error)) {}

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const E& error() const& { return *error_; }
  E&& error() && { return std::move(*error_); }

 private:
  std::optional<E> error_;
};

}  // namespace zorvik
