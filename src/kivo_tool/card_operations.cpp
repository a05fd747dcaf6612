/*
 * Runs placement, template planning, profile layout and memory profiling one tile at a time on
 * worker threads, then joins the per-tile results on the calling thread in tile order. An
 * operation that takes a program first checks that its part counts match the schedule, since tile
 * numbers below are used directly as indexes. A worker returns its own value or error and leaves
 * shared state alone; joining either collects the values or turns the errors into one message.
 * Placement and profile layouts also need card-wide values: placement computes its maxima before
 * the tiles start, while layouts number descriptions and add up offsets after the tiles are done.
 */
#include "kivo_tool/card_operations.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <optional>
#include <span>
#include <string_view>
#include <utility>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"
#include "kivo_records/step_numbering.hpp"
#include "kivo_runtime/data_placement.hpp"
#include "kivo_runtime/executable_placement.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "kivo_runtime/memory_profile.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"

namespace kivo_tool {
namespace {

using kivo_runtime::AddressRange;
using kivo_records::Program;

/// Tiles whose profile layouts are made at once before they join the card's.
constexpr std::size_t LAYOUT_BATCH_TILES = 64;

// Turns per-tile results into one value per tile, or one error naming every
// failing tile on a line of its own.
template <class T>
kivo::Result<std::vector<T>> gather(std::vector<kivo::Result<T>> results) {
  // Errors are collected over the whole vector before any value is moved out, so one failing tile
  // does not hide the others. With tiles 1 and 4 failing, the message has two lines, starting
  // "tile 1: " and "tile 4: ", and the good values are dropped.
  std::string failures;
  for (std::size_t tile = 0; tile < results.size(); ++tile) {
    if (results[tile]) continue;
    if (!failures.empty()) failures += '\n';
    failures += fmt::format("tile {}: {}", tile, results[tile].error().message);
  }
  if (!failures.empty()) return kivo::fail_with(std::move(failures));
  std::vector<T> values;
  values.reserve(results.size());
  // Reached only when every result holds a value, so the dereference is valid. Order is kept, so
  // values[t] belongs to tile t, which callers rely on when they index by tile.
  for (auto& result : results) values.push_back(*std::move(result));
  return values;
}

// The byte ranges of every tile's allocations, whatever their lifetimes.
// The address ranges of every allocation of the schedule, grouped by tile in
// one flat array: tile t's are [offsets[t], offsets[t + 1]).
struct AllocationRanges {
  std::vector<AddressRange> ranges;
  // Holds one entry more than there are tiles, so that the last tile also has an end. A tile
  // without allocations has two equal neighbouring offsets and gets an empty span.
  std::vector<std::size_t> offsets;

  [[nodiscard]] std::span<const AddressRange> of(std::size_t tile) const {
    return std::span<const AddressRange>(ranges).subspan(offsets[tile], offsets[tile + 1] - offsets[tile]);
  }
};

// Groups by counting: the first pass counts each tile's allocations, a running sum turns counts
// into start offsets, and the second pass drops each range into its tile's slots. Within a tile,
// ranges keep the order of the schedule.
kivo::Result<AllocationRanges> allocation_ranges_by_tile(const kivo_runtime::ExecutableGraph& graph) {
  const auto& schedule = graph.schedule;
  AllocationRanges grouped;
  grouped.offsets.assign(std::size_t{schedule.tile_count} + 1, 0);
  for (std::size_t index = 0; index < schedule.allocations.size(); ++index) {
    const auto& allocation = schedule.allocations[index];
    // Must come before the count below, which uses the tile number as an index into offsets.
    if (allocation.tile >= schedule.tile_count) {
      return kivo::fail("allocation {} lies on tile {}, but the schedule has {} tiles", index, allocation.tile,
                        schedule.tile_count);
    }
    KIVO_TRY_VOID(kivo_runtime::allocation_range(allocation));
    // Counts go one slot to the right, so that the running sum leaves each tile's start in its own
    // slot. Three tiles with 2, 0 and 3 allocations give [0, 2, 0, 3] here and [0, 2, 2, 5] after
    // the sum: tile 1 is empty and tile 2 owns [2, 5).
    ++grouped.offsets[allocation.tile + 1];
  }
  for (std::size_t tile = 0; tile < schedule.tile_count; ++tile) grouped.offsets[tile + 1] += grouped.offsets[tile];
  grouped.ranges.resize(schedule.allocations.size());
  // Write cursors, one per tile, starting at the tile's first slot. They are a copy because
  // offsets must keep the starts for of(); the final offset is left out as it starts no tile.
  std::vector<std::size_t> next(grouped.offsets.begin(), grouped.offsets.end() - 1);
  // Every range was computed once above without failing.
  for (const auto& allocation : schedule.allocations) {
    KIVO_TRY(grouped.ranges[next[allocation.tile]++], kivo_runtime::allocation_range(allocation));
  }
  return grouped;
}

// Bytes a tile's executable objects take when laid out one after another,
// each at an aligned start.
kivo::Result<std::uint32_t> code_size(const kivo_records::TileInputs& inputs) {
  // Summed in 64 bits, and checked after each object, so that the conversion to 32 bits at the end
  // loses nothing. Each length is rounded up to the alignment: if that were 8, objects of 13 and
  // 16 bytes would take 16 + 16 = 32.
  std::uint64_t total = 0;
  for (const AddressRange& object : inputs.executable_objects) {
    total += (std::uint64_t{object.length()} + kivo_runtime::OBJECT_ALIGNMENT - 1) /
             kivo_runtime::OBJECT_ALIGNMENT * kivo_runtime::OBJECT_ALIGNMENT;
    if (total > std::numeric_limits<std::uint32_t>::max()) {
      return kivo::fail("executable objects of tile {} take more than 4 GiB", inputs.tile);
    }
  }
  return static_cast<std::uint32_t>(total);
}

/// The lowered program of `tile`, checked to be that tile's.
kivo::Result<kivo_records::Part<kivo_compiler::LoweredTileProgram>> lowered_program(
    const kivo_records::ProgramParts& program, std::size_t tile) {
  // The position a part is read from and the tile number stored in it are separate facts.
  // Comparing them here stops one tile's program from being paired with another tile's inputs or
  // schedule entries.
  KIVO_TRY(auto lowered, program.tile_program(tile));
  if (lowered->tile != tile) return kivo::fail("lowered tile program {} is for tile {}", tile, lowered->tile);
  return lowered;
}

/// The inputs of `tile`, checked to be that tile's.
kivo::Result<kivo_records::Part<kivo_records::TileInputs>> inputs_of(const kivo_records::ProgramParts& program,
                                                                    std::size_t tile) {
  KIVO_TRY(auto inputs, program.tile_inputs(tile));
  if (inputs->tile != tile) return kivo::fail("tile input record {} is for tile {}", tile, inputs->tile);
  return inputs;
}

}  // namespace

// Compares counts only and reads no part, so it is cheap enough to run at the start of each
// operation. Whether a part names the right tile is left to lowered_program and inputs_of, or to
// the loop in check_program_shape.
kivo::Result<void> check_part_counts(const kivo_records::ProgramParts& program) {
  const std::size_t tiles = program.graph().schedule.tile_count;
  if (program.tile_program_count() != tiles) {
    return kivo::fail("the program has {} lowered tile programs for the {} tiles of its schedule",
                      program.tile_program_count(), tiles);
  }
  if (program.tile_inputs_count() != tiles) {
    return kivo::fail("the program has {} tile input records for the {} tiles of its schedule",
                      program.tile_inputs_count(), tiles);
  }
  return {};
}

kivo::Result<std::vector<kivo_records::TileInputs>> read_placement_inputs(const kivo_records::ProgramParts& program,
                                                                          const kivo_io::RunOptions& options) {
  KIVO_TRY_VOID(check_part_counts(program));
  auto read = kivo_io::run_per_tile<kivo_records::TileInputs>(
      program.tile_inputs_count(), options, [&](std::size_t tile) -> kivo::Result<kivo_records::TileInputs> {
        KIVO_TRY(const auto part, inputs_of(program, tile));
        const kivo_records::TileInputs& inputs = *part;
        // Copies field by field instead of copying the record, so the large plans are never
        // duplicated. plan_addresses, plan_rows, plan_patches and template_regions stay as default
        // construction leaves them, so these records suit place_program but not template planning.
        kivo_records::TileInputs kept;
        kept.tile = inputs.tile;
        kept.runtime_end = inputs.runtime_end;
        kept.additional_reserved = inputs.additional_reserved;
        kept.additional_available = inputs.additional_available;
        kept.executable_objects = inputs.executable_objects;
        kept.data_objects = inputs.data_objects;
        kept.template_cursor = inputs.template_cursor;
        return kept;
      });
  return gather(std::move(read));
}

kivo::Result<void> check_program_shape(const Program& program) {
  // The counts have to be checked first: the loop below runs over the lowered programs but indexes
  // tile_inputs with the same number.
  KIVO_TRY_VOID(check_part_counts(kivo_records::HeldProgram(program)));
  for (std::size_t tile = 0; tile < program.tile_programs.size(); ++tile) {
    if (program.tile_programs[tile].tile != tile) {
      return kivo::fail("lowered tile program {} is for tile {}", tile, program.tile_programs[tile].tile);
    }
    if (program.tile_inputs[tile].tile != tile) {
      return kivo::fail("tile input record {} is for tile {}", tile, program.tile_inputs[tile].tile);
    }
  }
  return {};
}

// Works in two stages. The first looks at all tiles at once for a single code base that fits the
// whole card; the second places each tile on its own, reading the ranges and the base that the
// first stage left. The inputs' own tile numbers are not compared with their positions here, so
// the caller must pass them in tile order.
kivo::Result<kivo_records::PlacementResult> place_program(const kivo_runtime::ExecutableGraph& graph,
                                                          std::span<const kivo_records::TileInputs> tile_inputs,
                                                          const kivo_io::RunOptions& options) {
  KIVO_TRY(const auto allocation_ranges, allocation_ranges_by_tile(graph));
  // Each input's position is later passed to allocation_ranges.of, which does no bounds check of
  // its own.
  if (tile_inputs.size() != graph.schedule.tile_count) {
    return kivo::fail("the program has {} tile input records for the {} tiles of its schedule", tile_inputs.size(),
                      graph.schedule.tile_count);
  }

  // The two maxima are taken separately and may come from different tiles. If one tile has the
  // highest runtime end and another the largest code, the search uses both, so a base it finds
  // suits either tile.
  std::uint32_t runtime_end = kivo_runtime::RUNTIME_START;
  std::uint32_t largest_code = 0;
  for (const auto& inputs : tile_inputs) {
    runtime_end = std::max(runtime_end, inputs.runtime_end);
    KIVO_TRY(const std::uint32_t size, code_size(inputs));
    largest_code = std::max(largest_code, size);
  }
  // A common base lets every tile share one code image; only when none exists
  // does each tile get its own packing.
  std::optional<std::uint32_t> common_base;
  // The ranges of all tiles together are what executable_region_base reads
  // from the graph; reusing them spares a second pass over the allocations.
  if (auto base = kivo_runtime::executable_region_base_for_tile(allocation_ranges.ranges, std::nullopt, runtime_end,
                                                                largest_code, {})) {
    // A failed search is not an error of the operation: its message is dropped and common_base
    // stays empty, which is what sends each tile to its own packing below.
    common_base = *base;
  }

  auto placed = kivo_io::run_per_tile<kivo_records::TilePlacement>(
      tile_inputs.size(), options,
      [&](std::size_t tile) -> kivo::Result<kivo_records::TilePlacement> {
        const auto& inputs = tile_inputs[tile];
        const auto ranges = allocation_ranges.of(tile);
        kivo_records::TilePlacement placement;
        placement.tile = inputs.tile;
        // With a common base, placement.executable keeps its default value, so readers of the
        // result must look at the base before the per-tile executable placement.
        if (!common_base) {
          KIVO_TRY(placement.executable,
                   kivo_runtime::pack_executable_objects_for_tile(ranges, inputs.tile, inputs.runtime_end,
                                                                  inputs.executable_objects,
                                                                  inputs.additional_reserved,
                                                                  inputs.additional_available));
        }
        // Data is packed per tile in both cases, and from the tile's own runtime end, not from the
        // card-wide maximum used for the code base.
        KIVO_TRY(placement.data, kivo_runtime::pack_data_objects_for_tile(ranges, inputs.tile, inputs.runtime_end,
                                                                          inputs.data_objects, false,
                                                                          inputs.additional_reserved));
        return placement;
      });
  KIVO_TRY(auto tiles, gather(std::move(placed)));
  return kivo_records::PlacementResult{common_base, std::move(tiles)};
}

kivo::Result<kivo_records::PlacementResult> place_program(const Program& program, const kivo_io::RunOptions& options) {
  KIVO_TRY_VOID(check_program_shape(program));
  return place_program(program.graph, program.tile_inputs, options);
}

// Each worker reads the inputs and the lowered program of the same tile, and both parts live until
// its lambda returns, because planning refers into them. No tile depends on another's plan.
kivo::Result<kivo_records::TemplatesResult> plan_program_templates(const kivo_records::ProgramParts& program,
                                                                 const kivo_io::RunOptions& options) {
  KIVO_TRY_VOID(check_part_counts(program));
  auto planned = kivo_io::run_per_tile<kivo_records::TileTemplates>(
      program.tile_inputs_count(), options, [&](std::size_t tile) -> kivo::Result<kivo_records::TileTemplates> {
        KIVO_TRY(const auto inputs_part, inputs_of(program, tile));
        KIVO_TRY(const auto lowered_part, lowered_program(program, tile));
        const auto& inputs = *inputs_part;
        const auto& lowered = *lowered_part;
        kivo_records::TileTemplates result;
        result.tile = inputs.tile;
        KIVO_TRY(result.templates, kivo_runtime::static_codegen::plan_static_templates(
                                       lowered, inputs.plan_addresses, inputs.plan_rows, inputs.plan_patches,
                                       inputs.template_regions, inputs.template_cursor));
        // Has to follow the template planning: it starts at the cursor stored in result.templates
        // by the step above. Run the other way round, it would start from a default cursor instead
        // of the end of the tile's templates.
        KIVO_TRY(result.runs, kivo_runtime::static_codegen::plan_exchange_compute_runs(
                                  lowered, inputs.plan_addresses, result.templates.cursor, true));
        return result;
      });
  KIVO_TRY(auto tiles, gather(std::move(planned)));
  return kivo_records::TemplatesResult{std::move(tiles)};
}

kivo::Result<kivo_records::TemplatesResult> plan_program_templates(const Program& program,
                                                                 const kivo_io::RunOptions& options) {
  KIVO_TRY_VOID(check_program_shape(program));
  return plan_program_templates(kivo_records::HeldProgram(program), options);
}

// Runs in two alternating phases per batch: describe() profiles and numbers tiles in parallel,
// then the inner loop merges them one by one in tile order. Card numbers and file offsets both
// depend on the tiles before, so only that sequential loop may assign them.
kivo::Result<kivo_records::LayoutColumns> build_layout_columns(const kivo_records::ProgramParts& program,
                                                               kivo_runtime::ProfileGranularity granularity,
                                                               const kivo_io::RunOptions& options) {
  KIVO_TRY_VOID(check_part_counts(program));
  const auto& schedule = program.graph().schedule;
  const auto topology = kivo_exchange::Topology::k770();
  // One index of the schedule serves every tile; graph granularity profiles
  // no steps and needs none.
  std::optional<kivo_runtime::ProfileScheduleIndex> index;
  if (granularity != kivo_runtime::ProfileGranularity::Graph) index.emplace(schedule);
  // Each tile numbers its own steps on its thread; the card then numbers
  // only each tile's distinct descriptions, in tile order, which gives the
  // numbers that numbering every step in turn would. Tiles go in batches,
  // so that only one batch's own numberings are held at once.
  struct NumberedTile {
    // The numbers in layout.steps refer to this tile's own descriptions until the merge, and to
    // the card's descriptions afterwards.
    kivo_records::StepDescriptions descriptions;
    kivo_records::TileLayoutColumns layout;
  };
  const std::size_t tile_count = program.tile_program_count();
  const auto describe = [&](std::size_t tile) -> kivo::Result<NumberedTile> {
    KIVO_TRY(const auto part, lowered_program(program, tile));
    const auto& lowered = *part;
    const auto physical = topology.physical(lowered.tile);
    // This error is of another type than the one returned here, so it is converted to its text.
    if (!physical) return kivo::fail_with(physical.error().display());
    // Both overloads profile the same steps of the tile; the index only spares each tile its own
    // pass over the schedule. It is built before the workers start and only read by them.
    KIVO_TRY(auto profiled, index ? kivo_runtime::profile_steps(*index, lowered, granularity)
                                  : kivo_runtime::profile_steps(schedule, lowered, granularity));
    // The file offset is a placeholder 0, because it depends on the sizes of all earlier tiles.
    // The merging loop below sets the real one.
    NumberedTile numbered{{}, {*physical, 0, {}, true}};
    kivo_records::StepNumbering numbering(numbered.descriptions);
    numbered.layout.steps.reserve(profiled.steps.size());
    for (const auto& step : profiled.steps) numbered.layout.steps.push_back(numbering.step(step));
    return numbered;
  };

  kivo_records::LayoutColumns layout;
  // Fills the descriptions of layout itself, so layout has to outlive it and must not be moved
  // while tiles are still being merged.
  kivo_records::StepNumbering numbering(layout);
  layout.tiles.reserve(tile_count);
  std::string failures;
  // Each tile's samples follow the previous tile's.
  std::uint64_t offset = 0;
  bool offset_overflows = false;
  for (std::size_t first = 0; first < tile_count; first += LAYOUT_BATCH_TILES) {
    // The last batch may be short: 150 tiles run as batches starting at 0, 64 and 128, with 64, 64
    // and 22 tiles.
    const std::size_t count = std::min(LAYOUT_BATCH_TILES, tile_count - first);
    kivo_io::RunOptions batch{options.jobs, {}};
    if (options.progress) {
      // The batch counts its tiles from 0 and knows only its own total, so both are mapped back to
      // the card. With 150 tiles, the fifth finished tile of the second batch is reported as 69 of
      // 150.
      batch.progress = [&](std::size_t done, std::size_t) { options.progress(first + done, tile_count); };
    }
    auto described = kivo_io::run_per_tile<NumberedTile>(count, batch, [&](std::size_t i) { return describe(first + i); });
    for (std::size_t i = 0; i < count; ++i) {
      // Does the work of gather across batches, adding the batch's first tile to the number in the
      // message. Later batches still run after a failure, so that their failing tiles are named
      // too.
      if (!described[i]) {
        if (!failures.empty()) failures += '\n';
        failures += fmt::format("tile {}: {}", first + i, described[i].error().message);
        continue;
      }
      // Once a tile has failed the layout will not be returned, so good tiles are no longer merged
      // and only further errors matter.
      if (!failures.empty()) continue;
      auto& tile = *described[i];
      // Replaces the tile's own numbers with the card's. If tile 0 has steps A B A, numbered 0 1
      // 0, and tile 1 has B C, numbered 0 1 on its own, tile 1 becomes 1 2, since B is already
      // known and C is new.
      numbering.merge(tile.descriptions, tile.layout.steps);
      tile.descriptions = {};
      // Sample sizes of 100, 40 and 60 bytes give the offsets 0, 100 and 140. The size is computed
      // from the step count, so it has to be taken before the layout is moved away below.
      tile.layout.file_offset = offset;
      auto size = kivo_runtime::profile_sample_size(tile.layout.steps.size(), tile.layout.boundary_samples);
      // Compares with the room left instead of adding first, since an unsigned sum would wrap
      // around unnoticed. The overflow is only noted, not returned, so that tiles failing in later
      // batches are still found.
      if (!size || *size > std::numeric_limits<std::uint64_t>::max() - offset) {
        offset_overflows = true;
      } else {
        offset += *size;
      }
      layout.tiles.push_back(std::move(tile.layout));
    }
  }
  // Tile errors take precedence over the overflow, which is reported only if every tile could be
  // described.
  if (!failures.empty()) return kivo::fail_with(std::move(failures));
  if (offset_overflows) return kivo::fail("profile sample size overflow");
  return layout;
}

kivo::Result<kivo_records::LayoutColumns> build_layout_columns(const Program& program,
                                                               kivo_runtime::ProfileGranularity granularity,
                                                               const kivo_io::RunOptions& options) {
  KIVO_TRY_VOID(check_program_shape(program));
  return build_layout_columns(kivo_records::HeldProgram(program), granularity, options);
}

kivo::Result<kivo_runtime::ProfileLayout> build_profile_layout(const Program& program,
                                                               kivo_runtime::ProfileGranularity granularity,
                                                               const kivo_io::RunOptions& options) {
  // Goes through the columns, so both forms share one way of numbering steps and assigning offsets
  // and cannot drift apart.
  KIVO_TRY(const auto columns, build_layout_columns(program, granularity, options));
  return kivo_records::profile_layout(columns);
}

kivo::Result<kivo_package::memory_profile::MemoryProfile> build_memory_profile(
    const kivo_runtime::ExecutableGraph& graph, const kivo_io::RunOptions& options) {
  // The graph-wide preparation happens once; the workers then share the profiler and only read it.
  // Its failure is returned as it is, without a tile prefix.
  KIVO_TRY(const auto profiler, kivo_runtime::TileMemoryProfiler::prepare(graph));
  auto profiled = kivo_io::run_per_tile<kivo_package::memory_profile::TileMemory>(
      profiler.tile_count(), options,
      [&](std::size_t tile) -> kivo::Result<kivo_package::memory_profile::TileMemory> {
        // run_per_tile counts below tile_count(), a 16-bit number.
        return profiler.tile(static_cast<std::uint16_t>(tile));
      });
  KIVO_TRY(auto tiles, gather(std::move(profiled)));
  // The tiles arrive in tile order, as gather keeps the order of the results.
  return profiler.assemble(std::move(tiles));
}

kivo::Result<kivo_runtime::ProfileGranularity> parse_granularity(std::string_view name) {
  // Names are matched exactly, including case, so "Graph" is refused.
  if (name == "graph") return kivo_runtime::ProfileGranularity::Graph;
  if (name == "phase") return kivo_runtime::ProfileGranularity::Phase;
  if (name == "step") return kivo_runtime::ProfileGranularity::Step;
  return kivo::fail("unknown granularity {}: expected graph, phase or step", name);
}

}  // namespace kivo_tool
