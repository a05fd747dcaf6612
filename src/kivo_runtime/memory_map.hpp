// The memory map every tile shares, half-open address ranges, and the small
// address helpers the placement operations are built from.
#pragma once

#include <cstdint>
#include <limits>

#include "kivo/result.hpp"
#include "kivo_compiler/schedule.hpp"
#include "kivo_package/tile_memory.hpp"

namespace kivo_runtime {

/// A half-open range [start, end) of u32 byte addresses; empty when end <= start.
struct AddressRange {
  std::uint32_t start = 0;
  std::uint32_t end = 0;

  /// Returns end - start, or 0 when the range is empty.
  [[nodiscard]] constexpr std::uint32_t length() const noexcept {
    return end > start ? end - start : 0;
  }

  friend constexpr bool operator==(const AddressRange&, const AddressRange&) = default;
  /// Orders by start, then end.
  friend constexpr auto operator<=>(const AddressRange&, const AddressRange&) = default;
};

/// First byte of tile memory.
inline constexpr std::uint32_t TILE_MEMORY_BASE = 0x4C000;
/// Bytes of memory per tile.
using kivo_package::TILE_MEMORY_SIZE;
/// The memory element: executable code is reserved in whole, aligned elements.
inline constexpr std::uint32_t MEMORY_ELEMENT_SIZE = 0x4000;
/// Executable code lies entirely below this address.
inline constexpr std::uint32_t EXECUTABLE_MEMORY_END = 0x80000;
/// The interleaved region between ordinary low and high memory.
inline constexpr AddressRange INTERLEAVED_REGION{0x80000, 0x88000};
/// Start alignment of every object the gap packer places and of every data gap.
inline constexpr std::uint32_t OBJECT_ALIGNMENT = 8;

/// The first 24 bytes of tile memory, reserved by every placement.
inline constexpr AddressRange RESERVED_HEADER{0x4C000, 0x4C018};
/// The fixed 32 KiB block below the runtime, reserved by every placement.
inline constexpr AddressRange RESERVED_BLOCK{0x50000, 0x58000};
/// Where the runtime's own area starts; it ends at the caller's `runtime_end`.
inline constexpr std::uint32_t RUNTIME_START = 0x58000;

/// Returns the smallest multiple of `alignment` (a nonzero power of two) that
/// is not below `value`. When that multiple would pass 0xFFFFFFFF, returns the
/// largest multiple of `alignment` instead, so a range ending near the top of
/// the address space still reaches past all of tile memory once aligned.
[[nodiscard]] constexpr std::uint32_t align_up(std::uint32_t value, std::uint32_t alignment) noexcept {
  const std::uint32_t mask = alignment - 1;
  if (value > std::numeric_limits<std::uint32_t>::max() - mask) {
    return std::numeric_limits<std::uint32_t>::max() & ~mask;
  }
  return (value + mask) & ~mask;
}

/// Returns `value` with the bits below `alignment` (a nonzero power of two) cleared.
[[nodiscard]] constexpr std::uint32_t align_down(std::uint32_t value, std::uint32_t alignment) noexcept {
  return value & ~(alignment - 1);
}

/// Returns whether [left_start, left_end) and [right_start, right_end) share a
/// byte position; ranges that only touch do not overlap.
[[nodiscard]] constexpr bool ranges_overlap(std::uint32_t left_start, std::uint32_t left_end,
                                            std::uint32_t right_start,
                                            std::uint32_t right_end) noexcept {
  return left_start < right_end && right_start < left_end;
}

/// Returns [address, address + size) of `allocation`; fails with
/// "allocation address overflow" when the end passes 0xFFFFFFFF.
[[nodiscard]] kivo::Result<AddressRange> allocation_range(const kivo_compiler::Allocation& allocation);

}  // namespace kivo_runtime
