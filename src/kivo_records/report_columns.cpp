/*
 * Converts a profile report to columns and back. Going in, one StepNumbering spans all tiles and
 * turns each sample's step into a number; coming out, each number is expanded into a step with
 * texts of its own. Tiles and samples keep their order, and cycles are copied unchanged.
 */
#include "kivo_records/report_columns.hpp"

#include "kivo_records/step_numbering.hpp"

namespace kivo_records {

ReportColumns report_columns(const kivo_package::ProfileReport& report) {
  ReportColumns columns;
  columns.clock_hz = report.clock_hz;
  StepNumbering numbering(columns);
  columns.tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    auto& out = columns.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.samples.step.reserve(tile.samples.size());
    out.samples.start_cycle.reserve(tile.samples.size());
    out.samples.end_cycle.reserve(tile.samples.size());
    for (const auto& sample : tile.samples) {
      // The three arrays grow together, so that entry s of each belongs to the same sample.
      out.samples.step.push_back(numbering.step(sample.step));
      out.samples.start_cycle.push_back(sample.start_cycle);
      out.samples.end_cycle.push_back(sample.end_cycle);
    }
  }
  return columns;
}

kivo_package::ProfileReport profile_report(const ReportColumns& columns) {
  kivo_package::ProfileReport report;
  report.clock_hz = columns.clock_hz;
  report.tiles.reserve(columns.tiles.size());
  for (const auto& tile : columns.tiles) {
    auto& out = report.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.samples.reserve(tile.samples.step.size());
    // The step array sets the count; both cycle arrays must be at least as long.
    for (std::size_t s = 0; s < tile.samples.step.size(); ++s) {
      out.samples.push_back(
          {columns.profile_step(tile.samples.step[s]), tile.samples.start_cycle[s], tile.samples.end_cycle[s]});
    }
  }
  return report;
}

}  // namespace kivo_records
