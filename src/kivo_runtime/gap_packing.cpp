#include "kivo_runtime/gap_packing.hpp"

#include <algorithm>
#include <cstddef>
#include <numeric>
#include <optional>
#include <set>
#include <utility>

#include "kivo/checked.hpp"

namespace kivo_runtime {

namespace {

/// Bytes a gap offers from its first 8-aligned address to its end; none when
/// the aligned start would pass 0xFFFFFFFF or lie beyond the gap's end.
std::optional<std::uint32_t> capacity_of(const AddressRange& gap) {
  const auto address = kivo::try_align_up(gap.start, OBJECT_ALIGNMENT);
  if (!address || *address > gap.end) return std::nullopt;
  return gap.end - *address;
}

/// The gaps that can still take an object, ordered by (capacity, position in
/// the gap list). An object of `size` bytes fits a gap exactly when the
/// capacity is at least `size`, and the bytes left after it are capacity -
/// size, so the first entry at or above `size` is the tightest fit, the
/// earliest gap on a tie. Each placement shrinks one gap: its entry is taken
/// out and put back under its new capacity, O(log g) per object instead of a
/// scan of every gap.
class GapsByCapacity {
 public:
  explicit GapsByCapacity(const std::vector<AddressRange>& gaps) {
    for (std::size_t index = 0; index < gaps.size(); ++index) {
      if (const auto capacity = capacity_of(gaps[index])) entries_.emplace(*capacity, index);
    }
  }

  /// The position in the gap list of the tightest gap for `size` bytes.
  [[nodiscard]] std::optional<std::size_t> best_fit(std::uint32_t size) const {
    const auto found = entries_.lower_bound(Entry{size, 0});
    if (found == entries_.end()) return std::nullopt;
    return found->second;
  }

  /// Records that the gap at `index`, which had `old_capacity`, now ends up
  /// as `gap`. The tree node is reused rather than freed and allocated again.
  void update(std::size_t index, std::uint32_t old_capacity, const AddressRange& gap) {
    auto node = entries_.extract(Entry{old_capacity, index});
    if (const auto capacity = capacity_of(gap)) {
      node.value().first = *capacity;
      entries_.insert(std::move(node));
    }
  }

 private:
  using Entry = std::pair<std::uint32_t, std::size_t>;
  std::set<Entry> entries_;
};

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
  GapsByCapacity by_capacity(gaps);
  for (const std::size_t index : order) {
    const AddressRange& object = objects[index];
    const std::uint32_t size = object.length();
    const auto chosen = by_capacity.best_fit(size);
    if (!chosen) return no_gap_error(tile, size, description, gaps);
    AddressRange& gap = gaps[*chosen];
    // The gap is in the index, so its aligned start exists and the object
    // fits between it and the gap's end.
    const std::uint32_t address = align_up(gap.start, OBJECT_ALIGNMENT);
    const std::uint32_t capacity = gap.end - address;
    const std::uint32_t end = address + size;
    gap.start = end;
    by_capacity.update(*chosen, capacity, gap);
    packing.relocations.insert_or_assign(object.start, address);
    placed.push_back(AddressRange{address, end});
  }
  packing.used = merge_ranges(std::move(placed));
  return packing;
}

}  // namespace kivo_runtime
