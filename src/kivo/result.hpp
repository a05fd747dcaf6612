// Result<T> and Error: how every fallible operation of the layer reports
// failure. A Result holds either a value or one Error with a message text;
// there are no error codes and no partial results. The interface mirrors the
// part of std::expected that the layer uses, so the type can become an alias
// of it once the toolchains allow.
#pragma once

#include <cassert>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include <fmt/format.h>

namespace kivo {

/// One failure, carrying the human-readable message that callers show.
struct Error {
  std::string message;

  friend bool operator==(const Error&, const Error&) = default;
};

/// Wraps an error on its way into a Result (the counterpart of std::unexpected).
template <class E>
class Unexpected {
 public:
  explicit Unexpected(E error) : error_(std::move(error)) {}

  [[nodiscard]] const E& error() const& { return error_; }
  [[nodiscard]] E&& error() && { return std::move(error_); }

 private:
  E error_;
};

/// Returns `error` wrapped for returning from a function that gives a Result.
template <class E>
[[nodiscard]] Unexpected<std::decay_t<E>> unexpected(E&& error) {
  return Unexpected<std::decay_t<E>>(std::forward<E>(error));
}

/// Returns a failed result whose message is `format` filled with `args`.
///
/// **Example**: `return fail("template {} requires at least two instances", name);`
template <class... Args>
[[nodiscard]] Unexpected<Error> fail(fmt::format_string<Args...> format, Args&&... args) {
  return Unexpected<Error>(Error{fmt::format(format, std::forward<Args>(args)...)});
}

/// Returns a failed result whose message is `message`, unchanged.
[[nodiscard]] inline Unexpected<Error> fail_with(std::string message) {
  return Unexpected<Error>(Error{std::move(message)});
}

/// Either a value of type T or an error of type E.
template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::remove_cvref_t<U>, Result>) &&
             (!std::is_same_v<std::remove_cvref_t<U>, Unexpected<E>>)
  Result(U&& value) : storage_(std::in_place_index<0>, std::forward<U>(value)) {}  // NOLINT: implicit like std::expected

  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Unexpected<G> error)  // NOLINT: implicit like std::expected
      : storage_(std::in_place_index<1>, std::move(error).error()) {}

  [[nodiscard]] bool has_value() const noexcept { return storage_.index() == 0; }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] const T& value() const& { return checked_value(); }
  [[nodiscard]] T& value() & { return const_cast<T&>(checked_value()); }
  [[nodiscard]] T&& value() && { return std::move(const_cast<T&>(checked_value())); }

  [[nodiscard]] const T& operator*() const& { return value(); }
  [[nodiscard]] T& operator*() & { return value(); }
  [[nodiscard]] T&& operator*() && { return std::move(*this).value(); }
  const T* operator->() const { return &value(); }
  T* operator->() { return &value(); }

  [[nodiscard]] const E& error() const& {
    assert(!has_value() && "error() of a Result that holds a value");
    return std::get<1>(storage_);
  }
  [[nodiscard]] E&& error() && {
    assert(!has_value() && "error() of a Result that holds a value");
    return std::get<1>(std::move(storage_));
  }

  template <class U>
  [[nodiscard]] T value_or(U&& fallback) const& {
    return has_value() ? std::get<0>(storage_) : static_cast<T>(std::forward<U>(fallback));
  }

 private:
  const T& checked_value() const {
    assert(has_value() && "value() of a Result that holds an error");
    return std::get<0>(storage_);
  }

  std::variant<T, E> storage_;
};

/// A Result of an operation that gives no value: success, or one error.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;

  template <class G>
    requires std::is_constructible_v<E, G>
  Result(Unexpected<G> error)  // NOLINT: implicit like std::expected
      : error_(std::move(error).error()) {}

  [[nodiscard]] bool has_value() const noexcept { return !error_.has_value(); }
  explicit operator bool() const noexcept { return has_value(); }

  [[nodiscard]] const E& error() const& {
    assert(!has_value() && "error() of a successful Result");
    return *error_;
  }
  [[nodiscard]] E&& error() && {
    assert(!has_value() && "error() of a successful Result");
    return std::move(*error_);
  }

 private:
  std::optional<E> error_;
};

}  // namespace kivo

#define KIVO_DETAIL_CONCAT_INNER(a, b) a##b
#define KIVO_DETAIL_CONCAT(a, b) KIVO_DETAIL_CONCAT_INNER(a, b)

/// Evaluates `expr` (a Result); on failure returns its error from the
/// enclosing function, otherwise assigns the value to `lhs`, which may be a
/// declaration: `KIVO_TRY(auto range, allocation_range(allocation));`.
/// Expands to two statements, so never use it as the body of an unbraced if.
/// `lhs` stays unparenthesised so that it can be a declaration.
// NOLINTBEGIN(bugprone-macro-parentheses)
#define KIVO_TRY(lhs, expr)                                                       \
  auto KIVO_DETAIL_CONCAT(kivo_try_result_, __LINE__) = (expr);                   \
  if (!KIVO_DETAIL_CONCAT(kivo_try_result_, __LINE__).has_value())                \
    return ::kivo::unexpected(                                                    \
        std::move(KIVO_DETAIL_CONCAT(kivo_try_result_, __LINE__)).error());       \
  lhs = *std::move(KIVO_DETAIL_CONCAT(kivo_try_result_, __LINE__))
// NOLINTEND(bugprone-macro-parentheses)

/// Evaluates `expr` (a Result<void> or any Result whose value is not needed)
/// and returns its error from the enclosing function on failure.
#define KIVO_TRY_VOID(expr)                                                       \
  do {                                                                            \
    auto kivo_try_void_result = (expr);                                           \
    if (!kivo_try_void_result.has_value())                                        \
      return ::kivo::unexpected(std::move(kivo_try_void_result).error());         \
  } while (false)
