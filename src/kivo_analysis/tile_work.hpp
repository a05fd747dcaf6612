// Each tile's own work against the other tiles': in every phase, the cycles
// a tile spent on its own steps (all but synchronisation, whose length is
// waiting for others) over the median of the tiles that worked in that
// phase. A tile whose ratio is high in phase after phase is consistently
// slow; its span cannot tell, since the rendezvous make every tile's span
// end together.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// One tile's own work against each phase's median.
struct TileWork {
  std::uint32_t physical_tile = 0;
  /// Its own work's cycles in all phases.
  std::uint64_t cycles = 0;
  /// Phases it worked in whose median is above 0.
  std::uint32_t phases = 0;
  /// The lower median and the largest of its ratios to the phase median
  /// (1 with no such phase), and the phase of the largest (the first of
  /// equals).
  double median_ratio = 1.0;
  double worst_ratio = 1.0;
  std::uint32_t worst_phase = 0;

  friend bool operator==(const TileWork&, const TileWork&) = default;
};

/// Returns every tile's own work against the phase medians, tiles in the
/// report's order.
[[nodiscard]] std::vector<TileWork> tile_work(const kivo_records::ReportColumns& report);

/// Returns `tiles` ordered to show a consistently slow tile first: the
/// highest median ratio first, then the highest worst ratio, then by tile.
[[nodiscard]] std::vector<TileWork> slowest_by_own_work(std::vector<TileWork> tiles);

}  // namespace kivo_analysis
