// Where the card waits and what limits the run, said for the terminal: the
// run's length and its tile time by kind of step, the waiting at the
// rendezvous, the critical path beside each kind of work's share of tile
// time, the rendezvous that waited most (with how many tiles arrived last
// together), the waiting each kind of work and each tile caused (delay
// costs, ties shared), and each tile's own work against the median of each step across tiles.
#pragma once

#include <cstddef>
#include <string>

#include "kivo_analysis/card_analysis.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_report {

/// Returns the text of the card's waiting and critical path for `report`,
/// analysed as `analysis`, `top` rows of each table.
[[nodiscard]] std::string summarize_waiting(const kivo_records::ReportColumns& report,
                                            const kivo_analysis::CardAnalysis& analysis, std::size_t top);

/// Returns the critical path of `analysis` as a table: each kind of work on
/// it, its cycles there and its share of the path beside its share of tile
/// time, then the time before the path's first step and between its steps;
/// the rows add up to the run. `top` kinds of work, the most cycles first.
[[nodiscard]] std::string critical_path_table(const kivo_analysis::CardAnalysis& analysis,
                                              const kivo_analysis::CriticalPath& path, std::size_t top);

/// Returns "{tile}" or "{tile} ({n} tied)" for a last tile that `tied` tiles share.
[[nodiscard]] std::string with_ties(std::uint32_t tile, std::uint32_t tied);

}  // namespace kivo_report
