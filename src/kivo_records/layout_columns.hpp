// A profile layout as columns: its step descriptions once (as a report's
// columns hold them), and for each tile the numbers of its profiled steps in
// order. This is what the compact layout file holds, and what the card-wide
// decoding reads, so that a run's report is made without a copy of a step
// description per step.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_records/report_columns.hpp"
#include "kivo_runtime/profile_layout.hpp"

namespace kivo_records {

/// One tile's part of the profile area, its steps by number.
struct TileLayoutColumns {
  /// Physical number of the tile.
  std::uint32_t physical_tile = 0;
  /// Byte offset of the tile's samples, counted from the start of the profile area.
  std::uint64_t file_offset = 0;
  /// The tile's profiled steps in order, as indexes into LayoutColumns::steps.
  std::vector<std::uint32_t> steps;
  /// Whether adjacent steps share the timestamp between them.
  bool boundary_samples = false;

  friend bool operator==(const TileLayoutColumns&, const TileLayoutColumns&) = default;
};

/// A profile layout as columns.
struct LayoutColumns : StepDescriptions {
  /// Byte offset of the profile area within the host result.
  std::uint64_t output_offset = 0;
  std::vector<TileLayoutColumns> tiles;

  friend bool operator==(const LayoutColumns&, const LayoutColumns&) = default;
};

/// Returns `layout` as columns, numbered as report_columns numbers a report.
[[nodiscard]] LayoutColumns layout_columns(const kivo_runtime::ProfileLayout& layout);

/// Returns the layout that `columns` hold, every tile with its own copy of
/// each of its steps.
[[nodiscard]] kivo_runtime::ProfileLayout profile_layout(const LayoutColumns& columns);

}  // namespace kivo_records
