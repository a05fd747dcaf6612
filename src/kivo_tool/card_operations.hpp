// The layer's per-tile operations run over every tile of a stored program:
// placement, template planning, profile layouts and the memory profile. Tiles run in parallel;
// the results do not depend on the number of threads. When some tiles fail,
// the error names each of them with its message, one per line.
//
// Each operation reads a program through kivo_records::ProgramParts: the
// graph whole, and each tile's lowered program and inputs as that tile's
// work needs them, dropped when it is done. A program file read part by
// part is then never held whole. The overloads that take a Program lend its
// parts.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_records/program.hpp"
#include "kivo_records/program_parts.hpp"
#include "kivo_records/results.hpp"
#include "kivo_io/parallel.hpp"

namespace kivo_tool {

/// Checks that `program` has one lowered program and one input record per
/// tile of its schedule, each naming its own tile, so that the card-wide
/// operations can pair them up. Fails with a message saying what is missing.
[[nodiscard]] kivo::Result<void> check_program_shape(const kivo_records::Program& program);

/// Checks that `program` has one lowered program and one input record per
/// tile of its schedule, as check_program_shape does; each part's own tile
/// number is checked when the part is read ("lowered tile program {} is for
/// tile {}", "tile input record {} is for tile {}").
[[nodiscard]] kivo::Result<void> check_part_counts(const kivo_records::ProgramParts& program);

/// Returns every tile's inputs without its exchange plans and template
/// regions, which only template planning reads: what placement, the memory
/// map and the summaries take, small enough to hold for a whole card. Fails
/// with "tile {}: {}" lines for every tile whose inputs cannot be read.
[[nodiscard]] kivo::Result<std::vector<kivo_records::TileInputs>> read_placement_inputs(
    const kivo_records::ProgramParts& program, const kivo_io::RunOptions& options);

/// Places the program: a code base common to all tiles
/// (`executable_region_base`, for the largest runtime end and the largest
/// code size of any tile) or, when there is none, each tile's executable
/// objects packed into its own free elements; and every tile's static data
/// packed into its free gaps. `inputs` holds every tile's inputs in tile
/// order (as read_placement_inputs gives them). Fails with "tile {}: {}"
/// lines for every tile that cannot be placed.
[[nodiscard]] kivo::Result<kivo_records::PlacementResult> place_program(
    const kivo_runtime::ExecutableGraph& graph, std::span<const kivo_records::TileInputs> inputs,
    const kivo_io::RunOptions& options);
[[nodiscard]] kivo::Result<kivo_records::PlacementResult> place_program(const kivo_records::Program& program,
                                                                      const kivo_io::RunOptions& options);

/// Plans every tile's static templates from its template cursor, then its
/// exchange/compute runs from the cursor the templates leave. Fails with
/// "tile {}: {}" lines for every tile whose planning fails.
[[nodiscard]] kivo::Result<kivo_records::TemplatesResult> plan_program_templates(
    const kivo_records::ProgramParts& program, const kivo_io::RunOptions& options);
[[nodiscard]] kivo::Result<kivo_records::TemplatesResult> plan_program_templates(const kivo_records::Program& program,
                                                                               const kivo_io::RunOptions& options);

/// Returns the profile layout of every tile at `granularity`: the profiled
/// steps of each tile, its physical number on the k770 card, boundary samples,
/// and the tiles' sample regions one after another from offset 0. Fails with
/// "tile {}: {}" lines for every tile whose steps cannot be built.
[[nodiscard]] kivo::Result<kivo_runtime::ProfileLayout> build_profile_layout(
    const kivo_records::Program& program, kivo_runtime::ProfileGranularity granularity, const kivo_io::RunOptions& options);

/// Returns the profile layout that build_profile_layout returns, as
/// columns: every distinct step description once, numbered as the compact
/// form numbers them, and each tile's steps by number. Fails as
/// build_profile_layout does.
[[nodiscard]] kivo::Result<kivo_records::LayoutColumns> build_layout_columns(
    const kivo_records::ProgramParts& program, kivo_runtime::ProfileGranularity granularity,
    const kivo_io::RunOptions& options);
[[nodiscard]] kivo::Result<kivo_records::LayoutColumns> build_layout_columns(
    const kivo_records::Program& program, kivo_runtime::ProfileGranularity granularity, const kivo_io::RunOptions& options);

/// Returns the memory profile of every tile, as
/// kivo_runtime::allocator_memory_profile gives it: it reads the graph
/// alone. Fails as that does, or with "tile {}: {}" lines for every tile
/// that cannot be profiled.
[[nodiscard]] kivo::Result<kivo_package::memory_profile::MemoryProfile> build_memory_profile(
    const kivo_runtime::ExecutableGraph& graph, const kivo_io::RunOptions& options);

/// Returns "graph", "phase" or "step" read as a granularity; fails with
/// "unknown granularity {}: expected graph, phase or step".
[[nodiscard]] kivo::Result<kivo_runtime::ProfileGranularity> parse_granularity(std::string_view name);

}  // namespace kivo_tool
