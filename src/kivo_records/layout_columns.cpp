/*
 * Converts a profile layout to columns and back. One StepNumbering serves all tiles, so a step
 * repeated on several tiles is stored once and each tile keeps only its number. The way back
 * expands each number into a full step. Tile and step order are kept both ways.
 */
#include "kivo_records/layout_columns.hpp"

#include "kivo_records/step_numbering.hpp"

namespace kivo_records {

LayoutColumns layout_columns(const kivo_runtime::ProfileLayout& layout) {
  LayoutColumns columns;
  columns.output_offset = layout.output_offset;
  // Keeps references into columns, whose texts, lists and steps must still be empty here.
  StepNumbering numbering(columns);
  columns.tiles.reserve(layout.tiles.size());
  for (const auto& tile : layout.tiles) {
    auto& out = columns.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.file_offset = tile.file_offset;
    out.boundary_samples = tile.boundary_samples;
    out.steps.reserve(tile.steps.size());
    for (const auto& step : tile.steps) out.steps.push_back(numbering.step(step));
  }
  return columns;
}

kivo_runtime::ProfileLayout profile_layout(const LayoutColumns& columns) {
  kivo_runtime::ProfileLayout layout;
  layout.output_offset = columns.output_offset;
  layout.tiles.reserve(columns.tiles.size());
  for (const auto& tile : columns.tiles) {
    auto& out = layout.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.file_offset = tile.file_offset;
    out.boundary_samples = tile.boundary_samples;
    out.steps.reserve(tile.steps.size());
    // The step table is indexed unchecked, so each number must be below its size.
    for (const std::uint32_t step : tile.steps) out.steps.push_back(columns.profile_step(step));
  }
  return layout;
}

}  // namespace kivo_records
