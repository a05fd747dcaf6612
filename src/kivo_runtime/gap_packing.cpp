#include "kivo_runtime/gap_packing.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>

#include "kivo/checked.hpp"

namespace kivo_runtime {

namespace {

/// One gap that can take the object being placed.
struct Candidate {
  std::size_t gap = 0;
  std::uint32_t address = 0;
  /// Bytes of the gap left after the object.
  std::uint32_t remaining = 0;
};

/// Returns the gap that `size` bytes fit most tightly, the earliest on a tie.
/// A gap whose aligned start would pass 0xFFFFFFFF, or whose end lies below
/// its start, offers nothing.
std::optional<Candidate> best_fit(const std::vector<AddressRange>& gaps, std::uint32_t size) {
  std::optional<Candidate> best;
  for (std::size_t index = 0; index < gaps.size(); ++index) {
    const AddressRange& gap = gaps[index];
    const auto address = kivo::try_align_up(gap.start, OBJECT_ALIGNMENT);
    if (!address) continue;
    const auto end = kivo::try_add(*address, size);
    if (!end || *end > gap.end) continue;
    const std::uint32_t remaining = gap.end - *end;
    if (!best || remaining < best->remaining) best = Candidate{index, *address, remaining};
  }
  return best;
}

kivo::Unexpected<kivo::Error> no_gap_error(std::uint16_t tile, std::uint32_t size,
                                           std::string_view description,
                                           const std::vector<AddressRange>& gaps) {
  // Caller-supplied gaps can add up to more than 4 GiB; the figure only feeds
  // the message, so it stops at the largest u32.
  std::uint32_t free_bytes = 0;
  std::uint32_t largest_gap = 0;
  for (const AddressRange& gap : gaps) {
    free_bytes = kivo::saturating_add(free_bytes, gap.length());
    largest_gap = std::max(largest_gap, gap.length());
  }
  return kivo::fail(
      "no tile-memory gap can hold a {}-byte {} object on tile {}: {} free bytes, {}-byte "
      "largest gap",
      size, description, tile, free_bytes, largest_gap);
}

}  // namespace

std::vector<AddressRange> merge_ranges(std::vector<AddressRange> ranges) {
  std::sort(ranges.begin(), ranges.end());
  std::vector<AddressRange> merged;
  merged.reserve(ranges.size());
  for (const AddressRange& range : ranges) {
    if (!merged.empty() && merged.back().end >= range.start) {
      merged.back().end = std::max(merged.back().end, range.end);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

kivo::Result<GapPacking> pack_objects_in_gaps(std::uint16_t tile,
                                              std::span<const AddressRange> objects,
                                              std::vector<AddressRange> gaps,
                                              std::string_view description) {
  std::vector<std::size_t> order(objects.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  std::stable_sort(order.begin(), order.end(), [&objects](std::size_t left, std::size_t right) {
    return objects[left].length() > objects[right].length();
  });

  GapPacking packing;
  std::vector<AddressRange> placed;
  placed.reserve(objects.size());
  for (const std::size_t index : order) {
    const AddressRange& object = objects[index];
    const std::uint32_t size = object.length();
    const auto chosen = best_fit(gaps, size);
    if (!chosen) return no_gap_error(tile, size, description, gaps);
    // best_fit checked that this sum fits and stays inside the gap.
    const std::uint32_t end = chosen->address + size;
    gaps[chosen->gap].start = end;
    packing.relocations.insert_or_assign(object.start, chosen->address);
    placed.push_back(AddressRange{chosen->address, end});
  }
  packing.used = merge_ranges(std::move(placed));
  return packing;
}

}  // namespace kivo_runtime
