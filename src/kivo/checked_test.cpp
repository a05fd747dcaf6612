/*
 * Exercises the checked integer helpers at the edges of their ranges, often pairing the last input
 * that fits with the first that does not.
 */
#include "kivo/checked.hpp"

#include <cstdint>

#include <doctest/doctest.h>

TEST_CASE("narrowing keeps values that fit and refuses the others with the fixed message") {
  CHECK(*kivo::narrow<std::uint16_t>(std::size_t{65535}) == 65535);
  const auto slot = kivo::narrow<std::uint16_t>(std::size_t{65536});
  REQUIRE_FALSE(slot);
  CHECK(slot.error().message == "out of range integral type conversion attempted");
  CHECK_FALSE(kivo::narrow<std::uint32_t>(std::int64_t{-1}));
  // The expected minimum is written as a subtraction because 2147483648 does not fit a 32-bit int,
  // so negating that literal would not give an int.
  CHECK(*kivo::narrow<std::int32_t>(std::int64_t{-2147483648LL}) == -2147483647 - 1);
  CHECK_FALSE(kivo::narrow<std::int32_t>(std::int64_t{2147483648LL}));
}

TEST_CASE("address sums and products fail with the caller's message instead of wrapping") {
  CHECK(*kivo::checked_add(0xFFFFFFF0U, 0xFU, "sum overflow") == 0xFFFFFFFFU);
  // The true sum is exactly 2^32, which plain 32-bit addition would turn into 0.
  CHECK(kivo::checked_add(0xFFFFFFF0U, 0x10U, "sum overflow").error().message == "sum overflow");
  CHECK(*kivo::checked_multiply(0x40000000U, 3U, "product overflow") == 0xC0000000U);
  CHECK(kivo::checked_multiply(0x40000000U, 4U, "product overflow").error().message ==
        "product overflow");
}

TEST_CASE("saturating sums stop at the top and aligned cursors never wrap") {
  CHECK(kivo::saturating_add<std::uint32_t>(0xFFFFFFF0U, 0x20U) == 0xFFFFFFFFU);
  CHECK(kivo::saturating_add<std::uint32_t>(1U, 2U) == 3U);
  CHECK(*kivo::try_align_up(0x53002U, 4U) == 0x53004U);
  // An aligned value comes back unchanged, so the highest multiple of 4 passes; 0xFFFFFFFD would
  // have to round up to 2^32.
  CHECK(*kivo::try_align_up(0xFFFFFFFCU, 4U) == 0xFFFFFFFCU);
  CHECK_FALSE(kivo::try_align_up(0xFFFFFFFDU, 4U));
}
