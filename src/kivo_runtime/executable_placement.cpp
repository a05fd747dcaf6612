#include "kivo_runtime/executable_placement.hpp"

#include <algorithm>
#include <limits>
#include <optional>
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
};

ElementRange widen_to_elements(const AddressRange& range) {
  return ElementRange{align_down(range.start, MEMORY_ELEMENT_SIZE),
                      align_up_wide(range.end, MEMORY_ELEMENT_SIZE)};
}

}  // namespace

std::vector<AddressRange> executable_regions_for_tile(
    std::span<const AddressRange> allocation_ranges, std::uint32_t runtime_end,
    std::span<const AddressRange> additional_reserved) {
  // Code can only go in the few whole elements between the header and
  // EXECUTABLE_MEMORY_END, so instead of sorting every reserved range (a
  // whole card's allocations, for the common base) each range marks the
  // elements it covers there, in one pass. The intervals are then the runs of
  // unmarked elements, as a sweep over the sorted ranges finds them: an empty
  // range at an element boundary inside such a run ends one interval and
  // starts the next there, as it does in the sweep.
  static constexpr std::uint64_t first = align_up_wide(RESERVED_HEADER.end, MEMORY_ELEMENT_SIZE);
  static constexpr std::uint64_t count = (EXECUTABLE_MEMORY_END - first) / MEMORY_ELEMENT_SIZE;
  static_assert(EXECUTABLE_MEMORY_END % MEMORY_ELEMENT_SIZE == 0 && count < 32);
  std::uint32_t covered = 0;
  std::uint32_t splits = 0;
  const auto reserve = [&](const AddressRange& range) {
    const ElementRange element = widen_to_elements(detail::empty_if_inverted(range));
    if (element.start == element.end) {
      if (element.start > first && element.start < EXECUTABLE_MEMORY_END) {
        splits |= 1U << ((element.start - first) / MEMORY_ELEMENT_SIZE);
      }
      return;
    }
    const std::uint64_t low = std::clamp<std::uint64_t>(element.start, first, EXECUTABLE_MEMORY_END);
    const std::uint64_t high = std::clamp<std::uint64_t>(element.end, first, EXECUTABLE_MEMORY_END);
    const auto bits_below = [](std::uint64_t address) {
      return (1U << ((address - first) / MEMORY_ELEMENT_SIZE)) - 1U;
    };
    covered |= bits_below(high) & ~bits_below(low);
  };
  for (const AddressRange& range :
       {RESERVED_HEADER, RESERVED_BLOCK, INTERLEAVED_REGION, AddressRange{RUNTIME_START, runtime_end}}) {
    reserve(range);
  }
  for (const AddressRange& range : allocation_ranges) reserve(range);
  for (const AddressRange& range : additional_reserved) reserve(range);

  // Every interval lies inside [0x50000, EXECUTABLE_MEMORY_END), so the
  // narrowing casts below are exact.
  std::vector<AddressRange> intervals;
  std::optional<std::uint64_t> run_start;
  for (std::uint64_t element = 0; element < count; ++element) {
    const std::uint64_t address = first + element * MEMORY_ELEMENT_SIZE;
    const bool free = (covered >> element & 1U) == 0;
    const bool split = (splits >> element & 1U) != 0;
    if (run_start && (!free || split)) {
      intervals.push_back(AddressRange{static_cast<std::uint32_t>(*run_start), static_cast<std::uint32_t>(address)});
      run_start.reset();
    }
    if (free && !run_start) run_start = address;
  }
  if (run_start) intervals.push_back(AddressRange{static_cast<std::uint32_t>(*run_start), EXECUTABLE_MEMORY_END});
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
