// The whole-program results the tool writes: placement and template planning
// of every tile, gathered into one record each.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kivo_runtime/executable_placement.hpp"
#include "kivo_runtime/gap_packing.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"

namespace kivo_records {

/// Where one tile's code and static data went.
struct TilePlacement {
  /// Logical number of the tile.
  std::uint16_t tile = 0;
  /// The tile's executable objects packed one by one; only when the program
  /// has no common code base.
  std::optional<kivo_runtime::ExecutablePacking> executable;
  /// The tile's static data objects packed into its free gaps.
  kivo_runtime::GapPacking data;

  friend bool operator==(const TilePlacement&, const TilePlacement&) = default;
};

/// The placement of a whole program.
struct PlacementResult {
  /// The code base free on every tile at once, when there is one.
  std::optional<std::uint32_t> common_code_base;
  /// One entry per logical tile, in logical order.
  std::vector<TilePlacement> tiles;

  friend bool operator==(const PlacementResult&, const PlacementResult&) = default;
};

/// One tile's static templates and compacted exchange/compute runs.
struct TileTemplates {
  /// Logical number of the tile.
  std::uint16_t tile = 0;
  kivo_runtime::static_codegen::StaticTemplatePlans templates;
  /// Run tables are allocated from the cursor the templates leave.
  kivo_runtime::static_codegen::ExchangeComputeRunPlan runs;

  friend bool operator==(const TileTemplates&, const TileTemplates&) = default;
};

/// The template planning of a whole program.
struct TemplatesResult {
  /// One entry per logical tile, in logical order.
  std::vector<TileTemplates> tiles;

  friend bool operator==(const TemplatesResult&, const TemplatesResult&) = default;
};

}  // namespace kivo_records
