// Pieces shared by the placement scans over a tile's reserved ranges. Cursors
// are kept in 64 bits, so rounding one up near the top of the address space
// moves it past every range instead of wrapping back or stopping short.
#pragma once

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <vector>

#include "kivo_runtime/memory_map.hpp"

namespace kivo_runtime::detail {

/// Returns the smallest multiple of `alignment` (a nonzero power of two no
/// larger than 2^31) that is not below `value`; exact for every u32 value.
[[nodiscard]] constexpr std::uint64_t align_up_wide(std::uint64_t value,
                                                    std::uint64_t alignment) noexcept {
  return (value + alignment - 1) & ~(alignment - 1);
}

/// Returns `range`, or the empty range at its start when its end lies below
/// its start: such a range covers no byte, just like [start, start).
[[nodiscard]] constexpr AddressRange empty_if_inverted(AddressRange range) noexcept {
  range.end = std::max(range.start, range.end);
  return range;
}

/// Returns the reserved list of one placement, unsorted: `fixed`, then
/// `allocation_ranges`, then `additional_reserved`, each read with
/// empty_if_inverted.
[[nodiscard]] inline std::vector<AddressRange> reserved_ranges(
    std::initializer_list<AddressRange> fixed, std::span<const AddressRange> allocation_ranges,
    std::span<const AddressRange> additional_reserved) {
  std::vector<AddressRange> reserved;
  reserved.reserve(fixed.size() + allocation_ranges.size() + additional_reserved.size());
  for (const AddressRange& range : fixed) reserved.push_back(empty_if_inverted(range));
  for (const AddressRange& range : allocation_ranges) reserved.push_back(empty_if_inverted(range));
  for (const AddressRange& range : additional_reserved) {
    reserved.push_back(empty_if_inverted(range));
  }
  return reserved;
}

}  // namespace kivo_runtime::detail
