// Everything the analyses find in one profiled run, found once: its
// timeline and rendezvous (made ready to replay), how the rendezvous were
// met, the tile time by kind and kind of work, the critical path, the delay
// costs of the waiting and each tile's own work against the median of each step across tiles.
// The summary, the page and the comparison read it.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_analysis/critical_path.hpp"
#include "kivo_analysis/delay_costs.hpp"
#include "kivo_analysis/rendezvous.hpp"
#include "kivo_analysis/replay.hpp"
#include "kivo_analysis/step_group.hpp"
#include "kivo_analysis/tile_work.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// One run analysed.
struct CardAnalysis {
  CardReplay replay;
  WorkNumbering works;
  std::vector<Meeting> meetings;
  /// From the earliest start to the latest end of any sample.
  std::uint64_t run_cycles = 0;
  /// Every tile's samples' cycles by kind (Exchange, Compute,
  /// Synchronization, Idle, as ProfileStepKind numbers them), and by kind of
  /// work as `works` numbers them.
  std::array<std::uint64_t, 4> kind_cycles{};
  std::vector<std::uint64_t> work_cycles;
  /// The waiting of every rendezvous together, and the rendezvous whose
  /// last arrival was a tie.
  std::uint64_t waited = 0;
  std::uint32_t tied_rendezvous = 0;
  CriticalPath path;
  DelayCosts costs;
  /// Each tile's own work, tiles in the report's order.
  std::vector<TileWork> tiles;

  /// All tile time: every sample's cycles together.
  [[nodiscard]] std::uint64_t tile_time() const noexcept {
    return kind_cycles[0] + kind_cycles[1] + kind_cycles[2] + kind_cycles[3];
  }
};

/// Returns the analysis of `report`, which must outlive it. Fails as
/// plan_rendezvous does, for a report that no run of the card gives.
[[nodiscard]] kivo::Result<CardAnalysis> analyse_card(const kivo_records::ReportColumns& report);

}  // namespace kivo_analysis
