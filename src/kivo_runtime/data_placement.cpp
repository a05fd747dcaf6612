/*
 * Finds room for a tile's static data by walking the reserved ranges in address order with a
 * cursor that only moves up, so the space between the cursor and the next range is free. One entry
 * point returns the first aligned address where a single region fits; the other collects every
 * free gap and leaves the placing of objects to the gap packer. Both first build one sorted list
 * from the fixed ranges, the allocations and the caller's extra ranges, and both stop at the end
 * of tile memory.
 */
#include "kivo_runtime/data_placement.hpp"

#include <algorithm>
#include <bit>
#include <limits>

#include "kivo/checked.hpp"
#include "kivo_runtime/detail/placement_scan.hpp"

namespace kivo_runtime {

namespace {

using detail::align_up_wide;

kivo::Result<std::uint32_t> tile_memory_end() {
  return kivo::checked_add(TILE_MEMORY_BASE, TILE_MEMORY_SIZE, "tile memory range overflow");
}

// The walks below never step back, so they rely on this order; sorting a by-value copy leaves the
// source list as it was.
std::vector<AddressRange> sorted(std::vector<AddressRange> ranges) {
  std::sort(ranges.begin(), ranges.end());
  return ranges;
}

}  // namespace

kivo::Result<std::uint32_t> data_region_base_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::uint32_t required_size, std::uint32_t alignment,
    std::span<const AddressRange> additional_reserved) {
  // A zero alignment is refused here too, since zero has no single set bit.
  if (required_size == 0 || !std::has_single_bit(alignment)) {
    return kivo::fail("data region size must be nonzero and alignment must be a power of two");
  }
  KIVO_TRY(const std::uint32_t memory_end, tile_memory_end());
  const std::vector<AddressRange> reserved = sorted(detail::reserved_ranges(
      {RESERVED_HEADER, RESERVED_BLOCK, AddressRange{RUNTIME_START, runtime_end}},
      allocation_ranges, additional_reserved));

  // The cursor is kept in 64 bits: rounding it up to a large alignment near
  // the top of the address space takes it past every range (and then past
  // tile memory) instead of wrapping back to a low, possibly reserved address.
  std::uint64_t cursor = align_up_wide(TILE_MEMORY_BASE, alignment);
  std::uint32_t free_bytes = 0;
  std::uint32_t largest_gap = 0;
  // These totals serve only the failure message. Gaps are measured from the aligned cursor, so
  // bytes lost to alignment padding do not count as free.
  const auto count_gap = [&free_bytes, &largest_gap](std::uint32_t gap) {
    free_bytes = kivo::saturating_add(free_bytes, gap);
    largest_gap = std::max(largest_gap, gap);
  };
  for (const AddressRange& range : reserved) {
    // Overlapping or nested ranges end up here once an earlier one has carried the cursor past
    // them.
    if (range.end <= cursor) continue;
    if (range.start >= memory_end) continue;
    // Here cursor < range.end, so it and the gap fit in u32.
    count_gap(range.start > cursor ? range.start - static_cast<std::uint32_t>(cursor) : 0);
    const std::uint64_t candidate_end = cursor + required_size;
    if (candidate_end > std::numeric_limits<std::uint32_t>::max()) {
      return kivo::fail("data region address overflow");
    }
    // For 16 bytes aligned to 4, the header moves the cursor from 0x4C000 to 0x4C018; the end
    // 0x4C028 then lies below the block at 0x50000, so 0x4C018 is returned.
    if (candidate_end <= range.start) return static_cast<std::uint32_t>(cursor);
    cursor = align_up_wide(std::max<std::uint64_t>(cursor, range.end), alignment);
  }
  // The cursor may already lie past tile memory, where the subtraction would wrap, so that case
  // counts as 0.
  count_gap(cursor < memory_end ? memory_end - static_cast<std::uint32_t>(cursor) : 0);
  if (cursor + required_size <= memory_end) return static_cast<std::uint32_t>(cursor);
  return kivo::fail(
      "no tile-memory interval can hold {} bytes of static data on tile {}: {} free bytes, "
      "{}-byte largest gap",
      required_size, tile, free_bytes, largest_gap);
}

kivo::Result<GapPacking> pack_data_objects_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const AddressRange> objects, bool allow_interleaved,
    std::span<const AddressRange> additional_reserved) {
  KIVO_TRY(const std::uint32_t memory_end, tile_memory_end());
  const AddressRange runtime{RUNTIME_START, runtime_end};
  const std::vector<AddressRange> reserved = sorted(
      allow_interleaved
          ? detail::reserved_ranges({RESERVED_HEADER, RESERVED_BLOCK, runtime}, allocation_ranges,
                                    additional_reserved)
          : detail::reserved_ranges({RESERVED_HEADER, RESERVED_BLOCK, runtime, INTERLEAVED_REGION},
                                    allocation_ranges, additional_reserved));

  // Every gap starts 8-aligned below memory_end; the cursor itself stays
  // unaligned until the next gap opens. 64 bits keep the rounding exact.
  std::vector<AddressRange> gaps;
  std::uint64_t cursor = TILE_MEMORY_BASE;
  for (const AddressRange& range : reserved) {
    if (range.end <= cursor) continue;
    if (range.start >= memory_end) continue;
    const std::uint64_t gap_start = align_up_wide(cursor, OBJECT_ALIGNMENT);
    // Rounding up can use up a small gap: with the cursor at 0x4C01C and the next range at
    // 0x4C020, nothing is added.
    if (gap_start < range.start) {
      gaps.push_back(AddressRange{static_cast<std::uint32_t>(gap_start), range.start});
    }
    cursor = std::max<std::uint64_t>(cursor, range.end);
  }
  const std::uint64_t gap_start = align_up_wide(cursor, OBJECT_ALIGNMENT);
  if (gap_start < memory_end) {
    gaps.push_back(AddressRange{static_cast<std::uint32_t>(gap_start), memory_end});
  }
  return pack_objects_in_gaps(tile, objects, std::move(gaps), "static data");
}

}  // namespace kivo_runtime
