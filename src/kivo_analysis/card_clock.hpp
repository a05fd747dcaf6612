// One timeline for the whole card from the tiles' 32-bit cycle counters: the
// card's origin, each sample's start counted from it with the counter's
// turns unwrapped, and every sample's start and end on that timeline.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// Returns the card's origin: the earliest first start of any tile. The
/// tiles share one clock, so their first starts lie close together, but the
/// counter may wrap between them: the earliest is the one after the widest
/// gap between first starts around the 32-bit circle, which is simply the
/// smallest unless the starts straddle the wrap. 0 when no tile has samples.
[[nodiscard]] std::uint32_t card_origin(const kivo_records::ReportColumns& report);

/// Returns each sample's start in cycles from `origin` on the tile's 64-bit
/// timeline: the tile begins at its first start less the origin modulo 2^32,
/// and a start below the previous one means the counter turned once more.
/// The starts never decrease.
[[nodiscard]] std::vector<std::uint64_t> card_starts(const kivo_records::SampleColumns& samples, std::uint32_t origin);

/// The cycles from counter value `from` to counter value `to`: their
/// difference modulo 2^32, since the counter is 32 bits wide and wraps.
[[nodiscard]] constexpr std::uint32_t counter_cycles(std::uint32_t from, std::uint32_t to) noexcept {
  return static_cast<std::uint32_t>(to - from);
}

/// The cycles of sample `i` of `samples`: from its start to its end.
[[nodiscard]] inline std::uint32_t sample_cycles(const kivo_records::SampleColumns& samples, std::size_t i) noexcept {
  return counter_cycles(samples.start_cycle[i], samples.end_cycle[i]);
}

/// One tile's samples on the card's timeline, in cycles from its origin.
struct TileTimeline {
  std::vector<std::uint64_t> start;
  std::vector<std::uint64_t> end;

  friend bool operator==(const TileTimeline&, const TileTimeline&) = default;
};

/// Every tile's samples on one timeline, tiles in the report's order.
struct CardTimeline {
  std::vector<TileTimeline> tiles;

  /// The run's length: from the earliest start to the latest end of any
  /// sample; 0 without samples.
  [[nodiscard]] std::uint64_t run_cycles() const noexcept;
  /// The earliest start of any sample (0 without samples).
  [[nodiscard]] std::uint64_t first_start() const noexcept;
  /// The latest end of any sample (0 without samples).
  [[nodiscard]] std::uint64_t last_end() const noexcept;

  friend bool operator==(const CardTimeline&, const CardTimeline&) = default;
};

/// Returns the timeline of `report`'s samples: each start as card_starts
/// counts it, each end its start plus the sample's cycles.
[[nodiscard]] CardTimeline card_timeline(const kivo_records::ReportColumns& report);

}  // namespace kivo_analysis
