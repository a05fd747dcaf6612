// A compiled program as the tool keeps it: the executable graph, the lowered
// program of every tile, and per tile the other inputs that the layer's
// placement and template operations take. One program file holds one.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "kivo_compiler/lowered_program.hpp"
#include "kivo_runtime/executable_graph.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"
#include "kivo_runtime/static_template_region.hpp"

namespace kivo_records {

/// The inputs of one tile's placement and template planning besides the
/// schedule and its lowered program.
struct TileInputs {
  /// Logical number of the tile.
  std::uint16_t tile = 0;
  /// End of the runtime's own area [0x58000, runtime_end).
  std::uint32_t runtime_end = 0;
  /// Further ranges placement must keep clear of.
  std::vector<kivo_runtime::AddressRange> additional_reserved;
  /// Further ranges executable packing may use as they are.
  std::vector<kivo_runtime::AddressRange> additional_available;
  /// The tile's executable objects, as byte ranges of the input image.
  std::vector<kivo_runtime::AddressRange> executable_objects;
  /// The tile's static data objects, as byte ranges of the input image.
  std::vector<kivo_runtime::AddressRange> data_objects;
  /// The repetitions of the tile's program to plan as static templates.
  std::vector<kivo_runtime::StaticTemplateRegion> template_regions;
  /// Per exchange step of the tile's program, in step order: the plan's address,
  /// its normalized row and its sender patch (absent for a step without one).
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::vector<std::uint32_t>> plan_rows;
  std::vector<std::optional<kivo_runtime::static_codegen::StaticPlanPatch>> plan_patches;
  /// First byte of tile memory that template and run tables may be allocated from.
  std::uint32_t template_cursor = 0;

  friend bool operator==(const TileInputs&, const TileInputs&) = default;
};

/// Everything the layer's operations take for one compiled program.
struct Program {
  kivo_runtime::ExecutableGraph graph;
  /// One program per logical tile, in logical order.
  std::vector<kivo_compiler::LoweredTileProgram> tile_programs;
  /// One entry per logical tile, in logical order.
  std::vector<TileInputs> tile_inputs;

  friend bool operator==(const Program&, const Program&) = default;
};

}  // namespace kivo_records
