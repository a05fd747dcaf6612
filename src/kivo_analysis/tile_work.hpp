// Each tile's own work against the other tiles': in every step group (a
// phase, epoch and kind of work, an exchange a tile takes part in apart from
// one it passes by), the cycles a tile spent over the median of the tiles
// that ran it; synchronisation steps are left out, since their length is
// waiting for others. A tile whose ratio is high group after
// group is consistently slow; its span cannot tell, since the rendezvous
// make every tile's span end together.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_analysis/step_group.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// One tile's own work against each step group's median.
struct TileWork {
  std::uint32_t physical_tile = 0;
  /// Its own work's cycles in all (every step but synchronisation).
  std::uint64_t cycles = 0;
  /// Step groups it ran whose median is above 0.
  std::uint32_t groups = 0;
  /// The lower median and the largest of its ratios to the group medians
  /// (1 with no such group), and the phase of the largest (the first of
  /// equals in the tile's order).
  double median_ratio = 1.0;
  double worst_ratio = 1.0;
  std::uint32_t worst_phase = 0;

  friend bool operator==(const TileWork&, const TileWork&) = default;
};

/// Returns every tile's own work against the group medians, tiles in the
/// report's order, with `works` the kinds of work of `report`'s steps.
[[nodiscard]] std::vector<TileWork> tile_work(const kivo_records::ReportColumns& report, const WorkNumbering& works);

/// Returns `tiles` ordered to show a consistently slow tile first: the
/// highest median ratio first, then the highest worst ratio, then by tile.
[[nodiscard]] std::vector<TileWork> slowest_by_own_work(std::vector<TileWork> tiles);

}  // namespace kivo_analysis
