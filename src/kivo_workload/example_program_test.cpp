/*
 * Checks generated programs from two sides: the records must agree with each other, and the
 * runtime's placement, profiling and template planners must accept them. Most cases generate a
 * program through one helper that stops the test on failure, then walk it tile by tile. The
 * per-tile checks compare three views of the same work: the shared schedule, the tile's lowered
 * steps and its placement inputs. Further cases cover refused parameters, repeatability, the
 * rotation of layers between tiles and the numbering of tensors across the card.
 */
#include "kivo_workload/example_program.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <numeric>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/data_placement.hpp"
#include "kivo_runtime/executable_placement.hpp"
#include "kivo_runtime/memory_profile.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"

using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::LoweredTileStep;
using kivo_compiler::Phase;
using kivo_runtime::AddressRange;
using kivo_records::Program;
using kivo_records::TileInputs;
using kivo_workload::ExampleParameters;
using kivo_workload::generate_example_program;

namespace {

// Exclusive upper bound for buffers and for the planned tables; a range may end exactly here.
constexpr std::uint32_t MEMORY_END = 0xE8000;

/// Program sizes small enough for a sanitized test run, from a single tile to
/// rotated work over many.
const std::vector<ExampleParameters> SIZES = {{1, 1, 1}, {5, 3, 7}, {64, 4, 1}};

// Stops the running test with the generator's message on failure, so callers can use the program
// without checking it.
Program generate(const ExampleParameters& parameters) {
  auto program = generate_example_program(parameters);
  REQUIRE_MESSAGE(program, program.error().message);
  return std::move(*program);
}

// Collects the ranges whatever their live phases, so a placement that avoids them is clear of the
// tile's buffers for the whole program. Buffers that reuse memory appear as overlapping entries.
std::vector<AddressRange> allocation_ranges_of(const Program& program, std::uint16_t tile) {
  std::vector<AddressRange> ranges;
  for (const Allocation& allocation : program.graph.schedule.allocations) {
    if (allocation.tile == tile) ranges.push_back({allocation.address, allocation.address + allocation.size});
  }
  return ranges;
}

// Adds up the object lengths only; the gaps between objects in the input image do not count.
std::uint32_t total_length(const std::vector<AddressRange>& objects) {
  return std::accumulate(objects.begin(), objects.end(), std::uint32_t{0},
                         [](std::uint32_t sum, const AddressRange& object) { return sum + object.length(); });
}

// Ranges that merely touch must count as clear: the logits end at the address where the constants
// begin, and both are live throughout.
bool overlaps(const AddressRange& left, const AddressRange& right) {
  return kivo_runtime::ranges_overlap(left.start, left.end, right.start, right.end);
}

/// Checks the ordering and kind invariants of one tile's steps against the schedule.
void check_tile_steps(const Program& program, std::uint16_t tile, std::vector<std::size_t>& epochs_by_phase) {
  // Walks the steps once with a single index that moves only forward. Each phase must claim at
  // least one step, and a step out of phase order would stop the walk early and fail one of the
  // size checks.
  const auto& schedule = program.graph.schedule;
  const auto& steps = program.tile_programs[tile].steps;
  std::size_t index = 0;
  for (std::uint64_t phase = 0; phase < schedule.phases.size(); ++phase) {
    CAPTURE(phase);
    const std::size_t begin = index;
    while (index < steps.size() && steps[index].phase() == phase) ++index;
    REQUIRE(index > begin);  // every tile takes part in every phase
    if (const auto* exchange = std::get_if<Phase::Exchange>(&schedule.phases[phase].kind)) {
      for (const auto& transfer : exchange->transfers) {
        CHECK(transfer.source_tile < schedule.tile_count);
        CHECK(transfer.destination_tile < schedule.tile_count);
      }
      // Epochs are numbered from zero within each exchange phase, so three steps in one phase must
      // carry 0, 1 and 2.
      for (std::size_t step = begin; step < index; ++step) {
        const auto* epoch = std::get_if<LoweredTileStep::Exchange>(&steps[step].kind);
        REQUIRE(epoch != nullptr);
        CHECK(epoch->epoch == step - begin);
        REQUIRE(epoch->row);
        CHECK(!epoch->row->empty());
      }
      // Every epoch opens with a rendezvous of all tiles, so all agree on the count.
      if (epochs_by_phase[phase] == 0) epochs_by_phase[phase] = index - begin;
      // Zero can stand for a phase no tile has reported yet, because the check above guarantees at
      // least one step per phase. The first tile sets the count and later tiles are held to it
      // through the caller's shared vector.
      CHECK(epochs_by_phase[phase] == index - begin);
      continue;
    }
    const auto& compute = std::get<Phase::Compute>(schedule.phases[phase].kind);
    // Keeps the schedule's order, which the lowered steps are compared against call by call below.
    std::vector<const kivo_compiler::KernelCommand*> commands;
    for (const auto& command : compute.commands) {
      if (command.tile == tile) commands.push_back(&command);
    }
    // A tile without calls still spends one step in the phase, and that idle step names the
    // phase's operation.
    if (commands.empty()) {
      REQUIRE(index - begin == 1);
      const auto* idle = std::get_if<LoweredTileStep::IdleCompute>(&steps[begin].kind);
      REQUIRE(idle != nullptr);
      CHECK(idle->op == compute.op);
      continue;
    }
    // Has to stop the test on a mismatch, as the loop below indexes the steps by call number.
    REQUIRE(index - begin == commands.size());
    for (std::size_t call = 0; call < commands.size(); ++call) {
      const auto* lowered = std::get_if<LoweredTileStep::Compute>(&steps[begin + call].kind);
      REQUIRE(lowered != nullptr);
      CHECK(lowered->command.op == compute.op);
      CHECK(lowered->command.output == commands[call]->output);
      CHECK(lowered->command.inputs == commands[call]->inputs);
      CHECK(lowered->command.specialization == commands[call]->specialization);
      CHECK(lowered->command.input_addresses.size() == 2);
      CHECK(lowered->command.arguments.size() <= 5);
    }
  }
  // Catches steps left over after the last phase, such as ones naming a phase beyond the schedule
  // or standing out of order.
  CHECK(index == steps.size());
}

/// Checks that the tile's buffers stay clear of reserved memory and of each
/// other while both are live, and that every call names the buffers it uses.
void check_tile_memory(const Program& program, std::uint16_t tile) {
  const auto& schedule = program.graph.schedule;
  const TileInputs& inputs = program.tile_inputs[tile];
  std::vector<const Allocation*> buffers;
  // Lets the step checks at the end find a buffer by its tensor number. If a number occurred twice
  // on the tile, emplace would keep the first.
  std::map<std::uint64_t, const Allocation*> by_tensor;
  for (const Allocation& allocation : schedule.allocations) {
    if (allocation.tile != tile) continue;
    buffers.push_back(&allocation);
    by_tensor.emplace(allocation.tensor.index, &allocation);
    const AddressRange range{allocation.address, allocation.address + allocation.size};
    CAPTURE(allocation.address);
    CHECK(range.start >= kivo_runtime::TILE_MEMORY_BASE);
    CHECK(range.end <= MEMORY_END);
    // Live ranges exclude their end, so equal bounds would mean a buffer that is never live.
    CHECK(allocation.live_from < allocation.live_until);
    CHECK_FALSE(overlaps(range, kivo_runtime::RESERVED_HEADER));
    CHECK_FALSE(overlaps(range, kivo_runtime::RESERVED_BLOCK));
    CHECK_FALSE(overlaps(range, {kivo_runtime::RUNTIME_START, inputs.runtime_end}));
    // Covers the exchange plans on every tile and, on those that have one, the trace buffer.
    for (const AddressRange& reserved : inputs.additional_reserved) CHECK_FALSE(overlaps(range, reserved));
    if (const auto* staging = std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.kind)) {
      // Staged for a call of the compute phase right after its exchange.
      REQUIRE(staging->phase + 1 < schedule.phases.size());
      CHECK(std::holds_alternative<Phase::Exchange>(schedule.phases[staging->phase].kind));
      const auto& next = std::get<Phase::Compute>(schedule.phases[staging->phase + 1].kind);
      // The staged tensor must be read by a call on this same tile; a reader elsewhere does not
      // justify the buffer.
      CHECK(std::any_of(next.commands.begin(), next.commands.end(), [&](const auto& command) {
        return command.tile == tile &&
               std::find(command.inputs.begin(), command.inputs.end(), allocation.tensor) != command.inputs.end();
      }));
    }
  }
  for (std::size_t left = 0; left < buffers.size(); ++left) {
    // Starting after `left` visits each pair once and never compares a buffer with itself.
    for (std::size_t right = left + 1; right < buffers.size(); ++right) {
      const Allocation& a = *buffers[left];
      const Allocation& b = *buffers[right];
      // Tests two half-open intervals. Buffers live over 0 to 4 and 4 to 8 may share memory, since
      // 4 < 4 is false; 0 to 5 and 4 to 8 may not.
      const bool live_together = a.live_from < b.live_until && b.live_from < a.live_until;
      // An alias may lie over its source while both are live. Only the later buffer of a pair is
      // examined, so an alias must be allocated after the tensor it refers to.
      const auto* alias = std::get_if<AllocationKind::HomeAlias>(&b.kind.kind);
      const bool shares_home = alias != nullptr && alias->source == a.tensor;
      if (live_together && !shares_home) {
        CAPTURE(a.tensor.index);
        CAPTURE(b.tensor.index);
        CHECK_FALSE(overlaps({a.address, a.address + a.size}, {b.address, b.address + b.size}));
      }
    }
  }
  for (const auto& step : program.tile_programs[tile].steps) {
    const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.kind);
    if (compute == nullptr) continue;
    const auto& command = compute->command;
    // Compares a call's operand with its allocation: the tensor must exist on this tile, sit at
    // the address the call uses and be live during the call's phase.
    const auto check_buffer = [&](kivo_compiler::TensorId tensor, std::uint32_t address) {
      const auto found = by_tensor.find(tensor.index);
      REQUIRE(found != by_tensor.end());
      CHECK(found->second->address == address);
      CHECK(found->second->live_from <= command.phase);
      CHECK(command.phase < found->second->live_until);
    };
    check_buffer(command.output, command.output_address);
    for (std::size_t input = 0; input < command.inputs.size(); ++input) {
      // The bounds-checked access throws if a call has fewer input addresses than inputs.
      check_buffer(command.inputs[input], command.input_addresses.at(input));
    }
  }
}

// The plan addresses, rows and patches are parallel lists with one entry per exchange step, and
// their sizes must match the tile's steps before the planners can pair them.
void check_exchange_plans(const Program& program, std::uint16_t tile) {
  const TileInputs& inputs = program.tile_inputs[tile];
  const auto& steps = program.tile_programs[tile].steps;
  const auto exchanges = static_cast<std::size_t>(std::count_if(steps.begin(), steps.end(), [](const auto& step) {
    return std::holds_alternative<LoweredTileStep::Exchange>(step.kind);
  }));
  CHECK(inputs.plan_addresses.size() == exchanges);
  CHECK(inputs.plan_rows.size() == exchanges);
  CHECK(inputs.plan_patches.size() == exchanges);
  // Two exchange steps sharing an address would shrink this set below the number of steps.
  const std::set<std::uint32_t> distinct(inputs.plan_addresses.begin(), inputs.plan_addresses.end());
  CHECK(distinct.size() == exchanges);
  // Plans are word aligned and start below the template cursor, where template storage takes over.
  CHECK(std::all_of(inputs.plan_addresses.begin(), inputs.plan_addresses.end(),
                    [&](std::uint32_t address) { return address % 4 == 0 && address < inputs.template_cursor; }));
  // At least one patch per tile is required, so that the template planner is given patched plans
  // as well as plain ones.
  CHECK(std::any_of(inputs.plan_patches.begin(), inputs.plan_patches.end(),
                    [](const auto& patch) { return patch.has_value(); }));
}

}  // namespace

TEST_CASE("example parameters outside their ranges are refused with the range") {
  struct Case {
    ExampleParameters parameters;
    std::string message;
  };
  // Each bad value lies just outside its limit. The layer cases use a valid tile count because the
  // tile count is checked first and would otherwise decide the message.
  const std::vector<Case> cases = {
      {{0, 24, 1}, "example tile count 0 is outside 1..=1472"},
      {{1473, 24, 1}, "example tile count 1473 is outside 1..=1472"},
      {{4, 0, 1}, "example layer count 0 is outside 1..=512"},
      {{4, 513, 1}, "example layer count 513 is outside 1..=512"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.message);
    const auto program = generate_example_program(c.parameters);
    REQUIRE_FALSE(program);
    CHECK(program.error().message == c.message);
  }
}

TEST_CASE("example programs satisfy the compiler's record invariants") {
  for (const ExampleParameters& parameters : SIZES) {
    CAPTURE(parameters.tiles);
    CAPTURE(parameters.layers);
    const Program program = generate(parameters);
    const auto& schedule = program.graph.schedule;
    REQUIRE(schedule.tile_count == parameters.tiles);
    REQUIRE(program.tile_programs.size() == parameters.tiles);
    REQUIRE(program.tile_inputs.size() == parameters.tiles);
    // A lower bound only: the largest rotation offset adds phases beyond those of the layers.
    CHECK(schedule.phases.size() >= std::uint64_t{parameters.layers} * kivo_workload::EXAMPLE_PHASES_PER_LAYER);
    CHECK(schedule.peak_sram.size() == parameters.tiles);

    // Declared outside the tile loop so that the first tile's epoch counts bind all the others.
    std::vector<std::size_t> epochs_by_phase(schedule.phases.size(), 0);
    // Points at the row of the first idle epoch found on any tile. The program is const and
    // outlives the loop, so the pointer stays valid.
    const kivo_compiler::ExchangeRow* idle_row = nullptr;
    for (std::uint16_t tile = 0; tile < parameters.tiles; ++tile) {
      CAPTURE(tile);
      CHECK(program.tile_programs[tile].tile == tile);
      CHECK(program.tile_inputs[tile].tile == tile);
      check_tile_steps(program, tile, epochs_by_phase);
      check_tile_memory(program, tile);
      check_exchange_plans(program, tile);
      // Matches the generator's rule that a single layer has nothing to repeat. The {1, 1, 1} size
      // is the one that covers the empty case.
      CHECK(program.tile_inputs[tile].template_regions.size() == (parameters.layers >= 2 ? 1U : 0U));
      // Idle epochs of the whole card share one row.
      for (const auto& step : program.tile_programs[tile].steps) {
        const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&step.kind);
        if (exchange == nullptr || exchange->row->front() != kivo_exchange::SANS_BASE) continue;
        if (idle_row == nullptr) idle_row = &exchange->row;
        // Compares the pointers and not the contents, so equal rows stored separately would fail.
        CHECK(exchange->row.get() == idle_row->get());
      }
    }
    for (const auto* bindings : {&program.graph.host_inputs, &program.graph.host_outputs, &program.graph.outputs}) {
      REQUIRE(!bindings->empty());
      for (const auto& binding : *bindings) {
        CHECK(binding.slices.size() == parameters.tiles);
        // Slices carry physical tile numbers, which may exceed the program's own tile count, so
        // the limit here is the whole card.
        for (const auto& slice : binding.slices) CHECK(slice.tile < kivo_exchange::K770_TILE_COUNT);
      }
    }
  }
}

// Feeds each tile's inputs to the runtime in sequence: code placement, data placement, profiling,
// templates and finally runs. The last two are chained, since the run planner continues from the
// cursor the template planner returns.
TEST_CASE("every entry operation of the layer succeeds on example programs") {
  for (const ExampleParameters& parameters : SIZES) {
    CAPTURE(parameters.tiles);
    CAPTURE(parameters.layers);
    const Program program = generate(parameters);
    const auto& graph = program.graph;

    // One base shared by all tiles has to leave room for the largest code image among them.
    std::uint32_t largest_code = 0;
    for (const TileInputs& inputs : program.tile_inputs) {
      largest_code = std::max(largest_code, total_length(inputs.executable_objects));
    }
    // Tile 0 can supply the runtime end because the generator gives every tile the same one.
    const auto common_base = kivo_runtime::executable_region_base(graph, program.tile_inputs[0].runtime_end,
                                                                  largest_code);
    CHECK_MESSAGE(common_base, common_base.error().message);

    const auto memory_profile = kivo_runtime::allocator_memory_profile(graph);
    REQUIRE_MESSAGE(memory_profile, memory_profile.error().message);
    CHECK(memory_profile->tiles.size() == parameters.tiles);

    std::size_t tiles_with_runs = 0;
    for (std::uint16_t tile = 0; tile < parameters.tiles; ++tile) {
      CAPTURE(tile);
      const TileInputs& inputs = program.tile_inputs[tile];
      const auto& tile_program = program.tile_programs[tile];
      const auto ranges = allocation_ranges_of(program, tile);

      const auto code_base = kivo_runtime::executable_region_base_for_tile(
          ranges, tile, inputs.runtime_end, total_length(inputs.executable_objects), inputs.additional_reserved);
      CHECK_MESSAGE(code_base, code_base.error().message);
      // Packing handles the objects one by one and is also given the spare low memory, whereas the
      // base above is asked for their combined length without it.
      const auto code = kivo_runtime::pack_executable_objects_for_tile(
          ranges, tile, inputs.runtime_end, inputs.executable_objects, inputs.additional_reserved,
          inputs.additional_available);
      CHECK_MESSAGE(code, code.error().message);
      const auto data_base = kivo_runtime::data_region_base_for_tile(
          ranges, tile, inputs.runtime_end, total_length(inputs.data_objects), 8, inputs.additional_reserved);
      CHECK_MESSAGE(data_base, data_base.error().message);
      const auto data = kivo_runtime::pack_data_objects_for_tile(ranges, tile, inputs.runtime_end, inputs.data_objects,
                                                                 false, inputs.additional_reserved);
      CHECK_MESSAGE(data, data.error().message);

      // The number of boundaries must equal the number of steps at each granularity, including the
      // coarser ones.
      for (const auto granularity : {kivo_runtime::ProfileGranularity::Graph, kivo_runtime::ProfileGranularity::Phase,
                                     kivo_runtime::ProfileGranularity::Step}) {
        const auto profiled = kivo_runtime::profile_steps(graph.schedule, tile_program, granularity);
        REQUIRE_MESSAGE(profiled, profiled.error().message);
        CHECK(profiled->boundaries.size() == tile_program.steps.size());
      }

      const auto templates = kivo_runtime::static_codegen::plan_static_templates(
          tile_program, inputs.plan_addresses, inputs.plan_rows, inputs.plan_patches, inputs.template_regions,
          inputs.template_cursor);
      REQUIRE_MESSAGE(templates, templates.error().message);
      // Holds for single-layer programs too, where both sides are zero.
      CHECK(templates->plans.size() == inputs.template_regions.size());
      if (parameters.layers >= 2) {
        REQUIRE(templates->plans.size() == 1);
        CHECK(templates->plans[0].steps.size() > 0);
        // One record per layer shows that every repetition was matched to the template, including
        // the first.
        CHECK(templates->plans[0].records.size() == parameters.layers);
      }
      // Starting at the template planner's cursor keeps the run tables behind the template
      // storage.
      const auto runs = kivo_runtime::static_codegen::plan_exchange_compute_runs(tile_program, inputs.plan_addresses,
                                                                                 templates->cursor, true);
      REQUIRE_MESSAGE(runs, runs.error().message);
      if (!runs->runs.empty()) ++tiles_with_runs;
      // Template and run tables fit in tile memory after the plans.
      CHECK(runs->cursor <= MEMORY_END);
    }
    // The check inside the loop passes on an empty plan as well, so this one makes sure that the
    // run planner found work on every tile.
    CHECK(tiles_with_runs == parameters.tiles);
  }
}

// Generates twice with the same parameters and compares whole programs, then changes only the
// seed. The second check keeps the first from passing on a generator that ignores its seed.
TEST_CASE("example programs are a function of their parameters") {
  const ExampleParameters parameters{6, 2, 11};
  const Program first = generate(parameters);
  CHECK(generate(parameters) == first);
  CHECK_FALSE(generate({6, 2, 12}) == first);
}

// Reads each tile's offset back from its first template instance, which needs at least two layers,
// as a single layer gets no region.
TEST_CASE("rotated tiles start their layers at different even phases") {
  const Program program = generate({64, 2, 1});
  std::set<std::uint64_t> starts;
  for (const TileInputs& inputs : program.tile_inputs) {
    REQUIRE(inputs.template_regions.size() == 1);
    const auto& instances = inputs.template_regions[0].phase_instances;
    // Exchanges take the even phases of the schedule, so an odd start would put a layer's exchange
    // where the schedule has a compute phase.
    CHECK(instances[0].start % 2 == 0);
    starts.insert(instances[0].start);
  }
  // With 64 tiles starting together the set would hold one value, so a second value proves that
  // rotation took place.
  CHECK(starts.size() > 1);
}

TEST_CASE("tiles built on several threads number their tensors as one card, tile after tile") {
  // The host tensors take 0, 1 and 2; every other tensor belongs to one
  // tile, whose tensors follow those of the tile before it without a gap.
  // Every tensor that a call or an alias names is one its tile allocated.
  const Program program = generate({.tiles = 12, .layers = 3, .seed = 5});
  const auto& schedule = program.graph.schedule;
  // Holds the distinct layer tensors of each tile. The sets are sorted, so their first and last
  // elements give the range of numbers in use.
  std::vector<std::set<std::uint64_t>> allocated(schedule.tile_count);
  for (const Allocation& allocation : schedule.allocations) {
    if (allocation.tensor.index > 2) allocated[allocation.tile].insert(allocation.tensor.index);
  }
  std::uint64_t next = 3;
  for (std::uint16_t tile = 0; tile < schedule.tile_count; ++tile) {
    CAPTURE(tile);
    REQUIRE_FALSE(allocated[tile].empty());
    CHECK(*allocated[tile].begin() == next);
    // Together with the check on the first number, this proves that there are no gaps: distinct
    // integers whose span equals their count must be consecutive. A tile starting at 3 with five
    // tensors must end at 7, and the next must start at 8.
    CHECK(*allocated[tile].rbegin() == next + allocated[tile].size() - 1);
    next += allocated[tile].size();
  }
  // The host tensors keep one number on every tile, so they are accepted without looking at the
  // tile's own set.
  const auto named = [&](std::uint16_t tile, kivo_compiler::TensorId tensor) {
    return tensor.index <= 2 || allocated[tile].contains(tensor.index);
  };
  for (const Allocation& allocation : schedule.allocations) {
    // An alias stores the number of another tensor, which renumbering must shift as well as the
    // allocation's own.
    if (const auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.kind)) {
      CHECK(named(allocation.tile, alias->source));
    }
  }
  for (const auto& phase : schedule.phases) {
    if (const auto* compute = std::get_if<Phase::Compute>(&phase.kind)) {
      for (const auto& command : compute->commands) {
        CHECK(named(command.tile, command.output));
        for (const auto input : command.inputs) CHECK(named(command.tile, input));
      }
    }
  }
  // The lowered programs hold their own copy of the tensor numbers, so they are checked apart from
  // the schedule's commands; renumbering only one of the two would fail here.
  for (const auto& lowered : program.tile_programs) {
    for (const auto& step : lowered.steps) {
      if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&step.kind)) {
        CHECK(named(lowered.tile, compute->command.output));
        for (const auto input : compute->command.inputs) CHECK(named(lowered.tile, input));
      }
    }
  }
}
