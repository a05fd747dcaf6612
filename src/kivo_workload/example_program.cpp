/*
 * Builds a synthetic compiled program by giving the tiles the same sequence of layers, each tile
 * shifted by its own phase offset. The generator first fixes what the tiles must agree on: the
 * phase count, the exchange steps per tile and the end of the plan storage. It then lays out the
 * empty phases and host tensors, builds each tile apart with local tensor numbers, and merges the
 * parts in tile order. Merging renumbers a tile's tensors before its allocations, transfers and
 * commands join the shared schedule, so the result does not depend on which thread finished first.
 */
#include "kivo_workload/example_program.hpp"

#include <algorithm>
#include <array>
#include <utility>
#include <vector>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_runtime/memory_map.hpp"
#include "kivo_workload/detail/example_layer.hpp"
#include "kivo_workload/detail/tile_builder.hpp"

namespace kivo_workload {
namespace {

using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::TensorId;
using kivo_runtime::AddressRange;
using detail::Choices;
using detail::PAIRS;
using detail::PHASES;
using detail::PLAN_BASE;
using detail::PLAN_STRIDE;
using detail::TOKENS;
using detail::TOKENS_TENSOR;

// ---------------------------------------------------------------------------
// Tile memory outside the layers: host tensors and what placement avoids
// ---------------------------------------------------------------------------

constexpr std::uint32_t RUNTIME_END = 0x5A000;
// Holds 0x400 bytes, which is 512 values of two bytes: one tile's row of the logits binding
// declared in add_host_tensors.
constexpr AddressRange LOGITS{0x4C800, 0x4CC00};
// Starts where LOGITS ends. Both are live for the whole program, so growing either one here would
// make them collide.
constexpr AddressRange CONSTANTS{0x4CC00, 0x4CC40};
/// Some tiles keep a trace buffer clear of placement.
constexpr AddressRange TRACE_BUFFER{0x4F800, 0x50000};
/// Some tiles offer a little low memory to executable packing.
constexpr AddressRange SPARE_CODE{0x4E000, 0x4F000};

// Layer tensors are numbered from FIRST_LAYER_TENSOR, so these fixed numbers must stay below it.
constexpr TensorId LOGITS_TENSOR{1};
constexpr TensorId CONSTANTS_TENSOR{2};

// ---------------------------------------------------------------------------
// Per-tile inputs besides the exchange plans
// ---------------------------------------------------------------------------

constexpr std::array<std::uint32_t, 5> CODE_BYTES = {0x2400, 0x1800, 0x3000, 0x0C00, 0x0800};
// Base sizes before jitter. They are multiples of eight, as are the jitter, the gap and the image
// starts, so every object begins and ends on an eight-byte boundary.
constexpr std::array<std::uint32_t, 4> DATA_BYTES = {0x300, 0x180, 0x800, 0x40};
constexpr std::uint32_t CODE_IMAGE_START = 0x1000;
// Lies beyond the largest possible code image: the code sizes add up to 0x8000, jitter adds at
// most 5 * 0x3F8 and the four gaps 0x400, which ends at 0xA7D8.
constexpr std::uint32_t DATA_IMAGE_START = 0x20000;
constexpr std::uint32_t OBJECT_GAP = 0x100;

/// Returns objects of `sizes` plus seeded jitter, laid out one after another
/// in an input image from `start`.
template <std::size_t N, class Jitter>
[[nodiscard]] std::vector<AddressRange> image_objects(const std::array<std::uint32_t, N>& sizes, std::uint32_t start,
                                                      std::uint32_t jitter_limit, Jitter jitter) {
  std::vector<AddressRange> objects;
  objects.reserve(N);
  std::uint32_t cursor = start;
  for (std::size_t index = 0; index < N; ++index) {
    // Rounding down to a multiple of eight keeps the extra below the limit. With a limit of 0x400,
    // a jitter of 0x40D becomes 0xD and then 8, so a first code object of 0x2400 bytes spans
    // 0x1000 to 0x3408 and the next starts at 0x3508.
    const auto extra = static_cast<std::uint32_t>(jitter(index) % jitter_limit) & ~std::uint32_t{7};
    const std::uint32_t size = sizes[index] + extra;
    objects.push_back(AddressRange{cursor, cursor + size});
    cursor += size + OBJECT_GAP;
  }
  return objects;
}

// Completes the inputs of a tile that build_example_tile has already filled, since the tile number
// is read from `inputs` itself. `offset` is the phase at which the tile's first layer starts.
void fill_placement_inputs(const Choices& choices, std::uint64_t offset, std::uint32_t template_cursor,
                           kivo_records::TileInputs& inputs) {
  const std::uint16_t tile = inputs.tile;
  inputs.runtime_end = RUNTIME_END;
  // The exchange plans occupy this range, so code and data placement must stay out of it.
  inputs.additional_reserved.push_back(AddressRange{PLAN_BASE, template_cursor});
  // Tiles 0, 16, 32 and so on reserve the trace buffer, while tiles 7, 15, 23 and so on offer
  // spare memory. No tile does both, as a multiple of 16 leaves remainder 0 modulo 8.
  if (tile % 16 == 0) inputs.additional_reserved.push_back(TRACE_BUFFER);
  if (tile % 8 == 7) inputs.additional_available.push_back(SPARE_CODE);
  inputs.executable_objects = image_objects(CODE_BYTES, CODE_IMAGE_START, 0x400,
                                            [&](std::size_t object) { return choices.code_jitter(tile, object); });
  inputs.data_objects = image_objects(DATA_BYTES, DATA_IMAGE_START, 0x100,
                                      [&](std::size_t object) { return choices.data_jitter(tile, object); });
  // A template region describes work that repeats, so a program with a single layer gets none.
  if (choices.layers() >= 2) {
    kivo_runtime::StaticTemplateRegion region{"encoder_layer", {}};
    region.phase_instances.reserve(choices.layers());
    for (std::uint32_t layer = 0; layer < choices.layers(); ++layer) {
      // Instances follow each other without a gap. With 40 phases per layer and an offset of 6,
      // layer 0 covers 6 up to 46 and layer 1 covers 46 up to 86, the end being excluded.
      const std::uint64_t start = offset + std::uint64_t{layer} * PHASES;
      region.phase_instances.push_back(kivo_runtime::PhaseRange{start, start + PHASES});
    }
    inputs.template_regions.push_back(std::move(region));
  }
  // Template storage begins directly after the plans, at the same address on every tile.
  inputs.template_cursor = template_cursor;
}

/// Adds the host-visible tensors, their buffers, layouts and initial words.
void add_host_tensors(const Choices& choices, std::uint64_t phase_count, kivo_runtime::ExecutableGraph& graph) {
  const std::uint16_t tiles = choices.tiles();
  kivo_package::Binding tokens{"tokens", "f16", {tiles, 512}, {}};
  kivo_package::Binding logits{"logits", "f16", {tiles, 512}, {}};
  tokens.slices.reserve(tiles);
  logits.slices.reserve(tiles);
  std::vector<std::uint16_t> all_tiles(tiles);
  graph.initial_buffers.reserve(tiles);
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    all_tiles[tile] = tile;
    // Slices name the physical tile, while the allocations below and the rest of the schedule keep
    // the logical number. Mixing the two would send host data to the wrong tile.
    const std::uint32_t physical = kivo_exchange::k770_logical_to_physical(tile);
    // The host offset follows the logical number, so the host tensor stays in row order wherever
    // the tiles sit on the card.
    tokens.slices.push_back({physical, TOKENS.start, std::uint64_t{tile} * TOKENS.length(), TOKENS.length()});
    logits.slices.push_back({physical, LOGITS.start, std::uint64_t{tile} * LOGITS.length(), LOGITS.length()});
    auto& allocations = graph.schedule.allocations;
    // Live from phase 0 up to phase_count, so no layer buffer may reuse this memory at any time.
    allocations.push_back(Allocation{TOKENS_TENSOR, tile, TOKENS.start, TOKENS.length(), 0, phase_count,
                                     AllocationKind{AllocationKind::Home{}}});
    allocations.push_back(Allocation{LOGITS_TENSOR, tile, LOGITS.start, LOGITS.length(), 0, phase_count,
                                     AllocationKind{AllocationKind::Home{}}});
    allocations.push_back(Allocation{CONSTANTS_TENSOR, tile, CONSTANTS.start, CONSTANTS.length(), 0, phase_count,
                                     AllocationKind{AllocationKind::Home{}}});
    // One, the epsilon and the scale, then zeros.
    std::vector<std::uint32_t> words(CONSTANTS.length() / 4, 0);
    words[0] = 0x3F800000;
    words[1] = 0x3727C5AC;
    words[2] = 0x3E000000;
    graph.initial_buffers.push_back(kivo_runtime::InitialBuffer{tile, CONSTANTS.start, std::move(words)});
  }
  auto& layouts = graph.schedule.layouts;
  layouts.push_back({TOKENS_TENSOR, all_tiles, kivo_compiler::Sharding::Rows, 64});
  layouts.push_back({LOGITS_TENSOR, all_tiles, kivo_compiler::Sharding::Rows, 64});
  // The last layout may take the tile list by move; the two before it need their own copies.
  layouts.push_back({CONSTANTS_TENSOR, std::move(all_tiles), kivo_compiler::Sharding::Replicated, 64});
  // The logits are both a graph output and a host output. This copy has to come before the move
  // below, which empties the binding.
  graph.outputs.push_back(logits);
  graph.host_inputs.push_back(std::move(tokens));
  graph.host_outputs.push_back(std::move(logits));
}

}  // namespace

kivo::Result<kivo_records::Program> generate_example_program(const ExampleParameters& parameters,
                                                             const kivo_io::RunOptions& options) {
  if (parameters.tiles < 1 || parameters.tiles > kivo_exchange::K770_TILE_COUNT) {
    return kivo::fail("example tile count {} is outside 1..={}", parameters.tiles, kivo_exchange::K770_TILE_COUNT);
  }
  if (parameters.layers < 1 || parameters.layers > MAX_EXAMPLE_LAYERS) {
    return kivo::fail("example layer count {} is outside 1..={}", parameters.layers, MAX_EXAMPLE_LAYERS);
  }
  const Choices choices(parameters.seed, parameters.tiles, parameters.layers);
  const std::uint16_t tiles = parameters.tiles;

  // A tile's offset delays its whole sequence of layers, and the largest offset decides how many
  // phases must be added after the last layer of an unshifted tile.
  std::vector<std::uint64_t> offsets(tiles);
  std::uint64_t max_offset = 0;
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    offsets[tile] = choices.offset(tile);
    max_offset = std::max(max_offset, offsets[tile]);
  }

  detail::Totals totals;
  totals.phase_count = std::uint64_t{parameters.layers} * PHASES + max_offset;
  // Even phases are the exchanges, hence the step of two. Every tile takes part in every exchange
  // epoch, even when idle, so one total serves all tiles.
  for (std::uint64_t phase = 0; phase < totals.phase_count; phase += 2) {
    totals.exchange_steps_per_tile += detail::epochs_of_phase(phase);
  }
  // Computed in 64 bits so that a result too large for an address is caught by the narrowing below
  // and does not wrap.
  const std::uint64_t plan_end = PLAN_BASE + std::uint64_t{PLAN_STRIDE} * totals.exchange_steps_per_tile;
  KIVO_TRY(const std::uint32_t template_cursor, kivo::narrow<std::uint32_t>(plan_end));

  kivo_records::Program program;
  kivo_compiler::Schedule& schedule = program.graph.schedule;
  schedule.tile_count = tiles;

  // Phases, with room for exactly the commands every tile will add.
  std::vector<std::size_t> command_counts(totals.phase_count, 0);
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    for (std::uint32_t layer = 0; layer < parameters.layers; ++layer) {
      for (std::uint32_t pair = 0; pair < PAIRS; ++pair) {
        // Compute phases are odd, so this relies on even offsets and an even PHASES. With 40
        // phases per layer, offset 4, layer 1 and pair 2 give phase 4 + 40 + 4 + 1 = 49.
        command_counts[offsets[tile] + std::uint64_t{layer} * PHASES + 2 * std::uint64_t{pair} + 1] += choices.calls(tile, pair);
      }
    }
  }
  schedule.phases.reserve(totals.phase_count);
  for (std::uint64_t phase = 0; phase < totals.phase_count; ++phase) {
    if (phase % 2 == 0) {
      schedule.phases.push_back(Phase{Phase::Exchange{}});
    } else {
      // The operation number counts compute phases: phase 1 is operation 0, phase 3 is operation
      // 1.
      Phase::Compute compute{{}, OpId{phase / 2}};
      compute.commands.reserve(command_counts[phase]);
      schedule.phases.push_back(Phase{std::move(compute)});
    }
  }

  // At most three buffers per call of two and two staging buffers per pair.
  constexpr std::size_t MOST_BUFFERS_PER_LAYER = std::size_t{PAIRS} * 8;
  // The 3 stands for the tokens, logits and constants that add_host_tensors adds for each tile.
  schedule.allocations.reserve(std::size_t{tiles} * (3 + std::size_t{parameters.layers} * MOST_BUFFERS_PER_LAYER));
  add_host_tensors(choices, totals.phase_count, program.graph);

  // Tiles are built apart on the threads options allow, then added to the
  // schedule in tile order, their tensors numbered one tile after another.
  struct BuiltTile {
    // Tensor numbers in here and in `program` are local to the tile until renumber_tile_tensors
    // shifts both together.
    detail::TileScheduleParts schedule;
    kivo_compiler::LoweredTileProgram program;
    kivo_records::TileInputs inputs;
  };
  // The row book and the appender are shared by all workers through the lambda's reference
  // captures, so they must outlive the run and stay const.
  const detail::RowBook rows;
  const detail::StepAppender append;
  auto built = kivo_io::run_per_tile<BuiltTile>(tiles, {options.jobs, {}}, [&](std::size_t index) -> kivo::Result<BuiltTile> {
    // run_per_tile counts below `tiles`, a 16-bit number.
    const auto tile = static_cast<std::uint16_t>(index);
    BuiltTile part;
    KIVO_TRY_VOID(detail::build_example_tile(choices, tile, totals, rows, append, part.schedule, part.program, part.inputs));
    // Runs after build_example_tile because it reads the tile number from part.inputs.
    fill_placement_inputs(choices, offsets[tile], template_cursor, part.inputs);
    return part;
  });
  program.tile_programs.reserve(tiles);
  program.tile_inputs.reserve(tiles);
  std::uint64_t next_tensor = detail::FIRST_LAYER_TENSOR;
  for (auto& result : built) {
    // Results are visited in tile order, so when several tiles fail the error of the lowest one is
    // reported, whatever order the threads ended in.
    if (!result) return kivo::fail_with(std::move(result).error().message);
    BuiltTile& part = *result;
    // Must come before the copying below, or tiles would enter the schedule with clashing numbers.
    // If the first layer tensor is 3 and tile 0 has 100 tensors, tile 1 starts at 103.
    detail::renumber_tile_tensors(next_tensor, part.schedule, part.program);
    next_tensor += part.schedule.tensors;
    schedule.allocations.insert(schedule.allocations.end(), part.schedule.allocations.begin(),
                                part.schedule.allocations.end());
    for (auto& [phase, transfer] : part.schedule.transfers) {
      // A transfer must name an even phase and a command an odd one; std::get throws on the wrong
      // kind of phase.
      std::get<Phase::Exchange>(schedule.phases[phase].kind).transfers.push_back(transfer);
    }
    for (auto& [phase, command] : part.schedule.commands) {
      std::get<Phase::Compute>(schedule.phases[phase].kind).commands.push_back(std::move(command));
    }
    program.tile_programs.push_back(std::move(part.program));
    program.tile_inputs.push_back(std::move(part.inputs));
    // Frees the merged parts at once, so the per-tile copies do not pile up beside the growing
    // schedule.
    part.schedule = {};
  }

  // The compiler's peak figure: the highest allocated byte above the memory base.
  for (const Allocation& allocation : schedule.allocations) {
    std::uint32_t& peak = schedule.peak_sram[allocation.tile];
    // Gaps below the highest buffer count too, as this is a high-water mark and not a sum of
    // sizes. An allocation below the memory base would wrap around to a huge peak.
    peak = std::max(peak, allocation.address + allocation.size - kivo_runtime::TILE_MEMORY_BASE);
  }
  return program;
}

}  // namespace kivo_workload
