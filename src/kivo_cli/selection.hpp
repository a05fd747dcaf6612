// The tiles and phases a trace keeps, as `--tiles` and `--phases` give them:
// the lists read from the command line, and checked against the report they
// are meant to pick from.
#pragma once

#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_records/report_columns.hpp"
#include "kivo_report/trace_export.hpp"

namespace kivo_cli {

/// Returns the tiles of a list such as "0-15,64,70-71" (physical numbers,
/// ranges inclusive). Fails with "tile list {}: ..." saying what is wrong.
[[nodiscard]] kivo::Result<std::vector<kivo_report::TileSpan>> parse_tile_list(std::string_view list);

/// Returns the phases of "START:END" (END excluded). Fails with "phase range
/// {}: ..." when it is not two numbers with START below END.
[[nodiscard]] kivo::Result<std::pair<std::uint32_t, std::uint32_t>> parse_phase_range(std::string_view range);

/// Returns the selection of `--tiles tiles` and `--phases phases`, an empty
/// text choosing everything. Fails as parse_tile_list and parse_phase_range do.
[[nodiscard]] kivo::Result<kivo_report::TraceSelection> parse_selection(std::string_view tiles,
                                                                        std::string_view phases);

/// Checks that `selection` (from `--tiles tiles` and `--phases phases`)
/// keeps something of `report`. Fails with "--tiles {}: the report has none
/// of these tiles; its physical tiles are {list}", "--phases {}: the report
/// has no sample in these phases; its samples lie in phases {START}:{END}"
/// or, when each matches on its own, "--tiles {} --phases {}: the chosen
/// tiles have no sample in these phases".
[[nodiscard]] kivo::Result<void> check_selection(const kivo_records::ReportColumns& report,
                                                 const kivo_report::TraceSelection& selection, std::string_view tiles,
                                                 std::string_view phases);

}  // namespace kivo_cli
