#include "kivo_runtime/executable_placement.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include <fmt/format.h>

#include "kivo_runtime/detail/placement_scan.hpp"
#include "kivo_runtime/gap_packing.hpp"

namespace kivo_runtime {

namespace {

using detail::align_up_wide;

/// A reserved range widened to whole memory elements. The end is kept in 64
/// bits: a range ending above 0xFFFFC000 widens to 2^32.
struct ElementRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend constexpr auto operator<=>(const ElementRange&, const ElementRange&) = default;
};

ElementRange widen_to_elements(const AddressRange& range) {
  return ElementRange{align_down(range.start, MEMORY_ELEMENT_SIZE),
                      align_up_wide(range.end, MEMORY_ELEMENT_SIZE)};
}

}  // namespace

std::vector<AddressRange> executable_regions_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint32_t runtime_end,
    std::span<const AddressRange> additional_reserved) {
  const std::vector<AddressRange> reserved = detail::reserved_ranges(
      {RESERVED_HEADER, RESERVED_BLOCK, INTERLEAVED_REGION, AddressRange{RUNTIME_START, runtime_end}},
      allocation_ranges, additional_reserved);
  std::vector<ElementRange> widened;
  widened.reserve(reserved.size());
  for (const AddressRange& range : reserved) widened.push_back(widen_to_elements(range));
  std::sort(widened.begin(), widened.end());

  // Every interval lies inside [0x50000, EXECUTABLE_MEMORY_END), so the
  // narrowing casts below are exact.
  std::vector<AddressRange> intervals;
  std::uint64_t cursor = align_up_wide(RESERVED_HEADER.end, MEMORY_ELEMENT_SIZE);
  for (const ElementRange& range : widened) {
    if (range.end <= cursor) continue;
    if (range.start >= EXECUTABLE_MEMORY_END) continue;
    if (cursor < range.start) {
      intervals.push_back(
          AddressRange{static_cast<std::uint32_t>(cursor), static_cast<std::uint32_t>(range.start)});
    }
    cursor = align_up_wide(std::max(cursor, range.end), MEMORY_ELEMENT_SIZE);
  }
  if (cursor < EXECUTABLE_MEMORY_END) {
    intervals.push_back(AddressRange{static_cast<std::uint32_t>(cursor), EXECUTABLE_MEMORY_END});
  }
  return intervals;
}

kivo::Result<std::uint32_t> executable_region_base_for_tile(
    std::span<const AddressRange> allocation_ranges, std::optional<std::uint16_t> tile,
    std::uint32_t runtime_end, std::uint32_t required_size,
    std::span<const AddressRange> additional_reserved) {
  const std::vector<AddressRange> intervals =
      executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  // In 64 bits: a size above 0xFFFFC000 needs 2^32 bytes, not a wrapped figure.
  const std::uint64_t needed = align_up_wide(required_size, MEMORY_ELEMENT_SIZE);
  for (const AddressRange& interval : intervals) {
    if (interval.length() >= needed) return interval.start;
  }

  std::uint64_t free_bytes = 0;
  std::uint32_t largest_gap = 0;
  for (const AddressRange& interval : intervals) {
    free_bytes += interval.length();
    largest_gap = std::max(largest_gap, interval.length());
  }
  const std::string tile_text = tile ? fmt::format("tile {} ", *tile) : std::string("common ");
  return kivo::fail(
      "no {}tile-memory interval can hold {} bytes of executable code: {} executable bytes free, "
      "{}-byte largest gap",
      tile_text, needed, free_bytes, largest_gap);
}

kivo::Result<std::uint32_t> executable_region_base(const ExecutableGraph& graph,
                                                   std::uint32_t runtime_end,
                                                   std::uint32_t required_size) {
  std::vector<AddressRange> allocation_ranges;
  allocation_ranges.reserve(graph.schedule.allocations.size());
  for (const kivo_compiler::Allocation& allocation : graph.schedule.allocations) {
    KIVO_TRY(const AddressRange range, allocation_range(allocation));
    allocation_ranges.push_back(range);
  }
  return executable_region_base_for_tile(allocation_ranges, std::nullopt, runtime_end,
                                         required_size, {});
}

kivo::Result<ExecutablePacking> pack_executable_objects_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint16_t tile,
    std::uint32_t runtime_end, std::span<const AddressRange> objects,
    std::span<const AddressRange> additional_reserved,
    std::span<const AddressRange> additional_available) {
  std::vector<AddressRange> gaps =
      executable_regions_for_tile(allocation_ranges, runtime_end, additional_reserved);
  // After the computed intervals, so those win ties in the packer.
  gaps.insert(gaps.end(), additional_available.begin(), additional_available.end());
  KIVO_TRY(GapPacking packing,
           pack_objects_in_gaps(tile, objects, std::move(gaps), "static executable"));

  std::vector<AddressRange> elements;
  elements.reserve(packing.used.size());
  for (const AddressRange& range : packing.used) {
    const ElementRange element = widen_to_elements(range);
    // A range placed in the last element of the address space cannot have its
    // element end (2^32) written as a u32; it ends at 0xFFFFFFFF instead, which
    // still covers every byte a half-open u32 range can hold.
    elements.push_back(AddressRange{
        static_cast<std::uint32_t>(element.start),
        static_cast<std::uint32_t>(
            std::min<std::uint64_t>(element.end, std::numeric_limits<std::uint32_t>::max()))});
  }
  return ExecutablePacking{std::move(packing.relocations), std::move(packing.used),
                           merge_ranges(std::move(elements))};
}

}  // namespace kivo_runtime
