/*
 * Exercises Result by sending failures through small helpers: parse_positive creates the error,
 * doubled and check hand it on through the propagation macros, and the cases compare the message
 * that arrives.
 */
#include "kivo/result.hpp"

#include <memory>
#include <string>

#include <doctest/doctest.h>

namespace {

kivo::Result<int> parse_positive(int value) {
  if (value <= 0) return kivo::fail("value {} is not positive", value);
  return value;
}

kivo::Result<int> doubled(int value) {
  KIVO_TRY(const int positive, parse_positive(value));
  return positive * 2;
}

kivo::Result<void> check(int value) {
  KIVO_TRY_VOID(parse_positive(value));
  // Empty braces default-construct Result<void>, whose unset error means success.
  return {};
}

}  // namespace

TEST_CASE("a result holds either its value or one error") {
  const auto good = parse_positive(3);
  REQUIRE(good.has_value());
  CHECK(static_cast<bool>(good));
  CHECK(*good == 3);

  const auto bad = parse_positive(-2);
  REQUIRE_FALSE(bad.has_value());
  CHECK(bad.error().message == "value -2 is not positive");
  CHECK(bad.value_or(7) == 7);
}

TEST_CASE("propagation returns the inner error unchanged and otherwise continues") {
  CHECK(*doubled(4) == 8);
  CHECK(doubled(0).error().message == "value 0 is not positive");
  CHECK(check(1).has_value());
  CHECK(check(-1).error().message == "value -1 is not positive");
}

TEST_CASE("a result can hold a move-only value") {
  kivo::Result<std::unique_ptr<int>> boxed = std::make_unique<int>(5);
  REQUIRE(boxed);
  // Moving `boxed` selects the rvalue operator*, which lets the pointer be moved out; on an lvalue
  // this line would need a copy and not compile.
  const std::unique_ptr<int> taken = *std::move(boxed);
  CHECK(*taken == 5);
}
