/*
 * Builds the report in two passes over the layout's tiles. The first locates each tile's sample
 * words and can fail; the second copies the cycles and moves the step data out of the layout.
 */
#include "kivo_tool/report_decoding.hpp"

#include <utility>
#include <vector>

#include "kivo_runtime/profile_decoding.hpp"

namespace kivo_tool {

kivo::Result<kivo_records::ReportColumns> decode_report_columns(kivo_records::LayoutColumns&& layout,
                                                                std::span<const std::uint8_t> output,
                                                                std::uint64_t clock_hz) {
  KIVO_TRY(const auto area, kivo_runtime::profile_area(output, layout.output_offset));
  // Every tile is found before any is taken over, so that a failure leaves
  // the layout whole.
  std::vector<kivo_runtime::TileSampleWords> words;
  words.reserve(layout.tiles.size());
  for (const auto& tile : layout.tiles) {
    KIVO_TRY(auto found, kivo_runtime::TileSampleWords::locate(area, tile.file_offset, tile.steps.size(),
                                                               tile.boundary_samples));
    words.push_back(found);
  }

  kivo_records::ReportColumns report;
  report.clock_hz = clock_hz;
  report.tiles.reserve(layout.tiles.size());
  for (std::size_t t = 0; t < layout.tiles.size(); ++t) {
    auto& tile = layout.tiles[t];
    auto& out = report.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    // The lengths come from tile.steps, so both columns are sized before the steps are moved out
    // at the end of the loop body.
    out.samples.start_cycle.resize(tile.steps.size());
    out.samples.end_cycle.resize(tile.steps.size());
    words[t].copy_cycles(out.samples.start_cycle, out.samples.end_cycle);
    out.samples.step = std::move(tile.steps);
  }
  // The casts select the shared base part alone, so the report's clock and tiles filled above stay
  // as they are.
  static_cast<kivo_records::StepDescriptions&>(report) = std::move(static_cast<kivo_records::StepDescriptions&>(layout));
  // Moved-from members hold unspecified values; the assignment gives the caller a plainly empty
  // layout.
  layout = {};
  return report;
}

}  // namespace kivo_tool
