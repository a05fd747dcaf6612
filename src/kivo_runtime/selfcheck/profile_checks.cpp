// Named self-checks of execution and memory profiles.
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/memory_profile.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "kivo_runtime/profile_step_descriptors.hpp"
#include "support/kernel_calls.hpp"

using namespace kivo_runtime;
using kivo_compiler::Allocation;
using kivo_compiler::AllocationKind;
using kivo_compiler::KernelCommand;
using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;
using kivo_compiler::OpId;
using kivo_compiler::Phase;
using kivo_compiler::Schedule;
using kivo_compiler::TensorId;
using kivo_compiler::Transfer;
using kivo_package::ProfileStep;
using kivo_package::ProfileStepKind;

namespace {

std::string entries(const ProfileStep& step) { return fmt::format("{}", fmt::join(step.metadata, "; ")); }

// Checks the identity, name and kind of a profiled step.
void check_step(const ProfileStep& step, std::uint32_t local_index, std::uint32_t phase, std::uint32_t epoch,
                ProfileStepKind kind, const char* operation) {
  CHECK(step.local_index == local_index);
  CHECK(step.phase == phase);
  CHECK(step.epoch == epoch);
  CHECK(step.kind == kind);
  CHECK(step.operation == operation);
}

}  // namespace

namespace tests {

TEST_CASE("tests::allocator_profile_covers_every_tile_and_labels_bindings") {
  // The single allocation names logical tile 0, while the binding names a physical tile. Both
  // describe the same 4096 bytes at 0xA0000 (1024 f32 values of 4 bytes), which is how the region
  // can take the binding's name.
  ExecutableGraph graph;
  graph.schedule.tile_count = 1472;
  graph.schedule.allocations = {Allocation{TensorId{3}, 0, 0xA0000, 4096, 0,
                                           std::numeric_limits<std::uint64_t>::max(),
                                           AllocationKind{AllocationKind::Home{}}}};
  const auto physical = kivo_exchange::Topology::k770().physical(0);
  REQUIRE(physical);
  REQUIRE(*physical == 0);
  graph.host_inputs = {kivo_package::Binding{"left", "f32", {1024}, {{*physical, 0xA0000, 0, 4096}}}};

  const auto profile = allocator_memory_profile(graph);
  REQUIRE_MESSAGE(profile, profile.error().message);
  CHECK(profile->memory_base == 0x4C000);
  CHECK(profile->memory_size == 0x9C000);
  REQUIRE(profile->tiles.size() == 1472);
  // Tiles without allocations still get an entry, so the position in the list is the logical tile;
  // only tile 0 has a region.
  for (std::size_t tile = 0; tile < profile->tiles.size(); ++tile) {
    CAPTURE(tile);
    const auto& memory = profile->tiles[tile];
    CHECK(memory.logical_tile == tile);
    CHECK(memory.physical_tile == kivo_exchange::k770_logical_to_physical(static_cast<std::uint16_t>(tile)));
    CHECK(memory.regions.size() == (tile == 0 ? 1U : 0U));
  }
  const auto& region = profile->tiles[0].regions.at(0);
  CHECK(region.name == "left");
  CHECK(region.category == "home");
  CHECK(region.tensor == std::optional<std::uint64_t>{3});
  CHECK(region.address == 0xA0000);
  CHECK(region.size == 4096);
  CHECK(region.live_from == 0);
  // The largest 64-bit number comes through unchanged as the end of the lifetime.
  CHECK(region.live_until == std::numeric_limits<std::uint64_t>::max());

  // Without the binding the kind names the region.
  graph.host_inputs.clear();
  const auto unbound = allocator_memory_profile(graph);
  REQUIRE(unbound);
  // The name falls back to the tensor number followed by the allocation's kind.
  CHECK(unbound->tiles[0].regions.at(0).name == "tensor 3 home");
}

TEST_CASE("tests::boundary_profile_reuses_adjacent_timestamps") {
  std::vector<ProfileStep> steps(2);
  steps[0].operation = "step-0";
  steps[1].local_index = 1;
  steps[1].operation = "step-1";
  // Three little-endian 32-bit words: 11, 23 and 47. With shared boundaries two steps need three
  // words, and 23 both ends the first step and starts the second.
  const std::vector<std::uint8_t> output = {11, 0, 0, 0, 23, 0, 0, 0, 47, 0, 0, 0};

  const ProfileLayout shared{0, {ProfileTileLayout{7, 0, steps, true}}};
  const auto report = shared.decode(output, 1'500'000'000);
  REQUIRE_MESSAGE(report, report.error().message);
  CHECK(report->clock_hz == 1'500'000'000);
  REQUIRE(report->tiles.size() == 1);
  CHECK(report->tiles[0].physical_tile == 7);
  const auto& samples = report->tiles[0].samples;
  REQUIRE(samples.size() == 2);
  CHECK(samples[0].step == steps[0]);
  CHECK(samples[0].start_cycle == 11);
  CHECK(samples[0].end_cycle == 23);
  CHECK(samples[1].step == steps[1]);
  CHECK(samples[1].start_cycle == 23);
  CHECK(samples[1].end_cycle == 47);

  // The same steps with a word pair each need 16 bytes.
  const ProfileLayout separate{0, {ProfileTileLayout{7, 0, steps, false}}};
  // Only 12 bytes are there, so decoding fails instead of returning the first step alone.
  const auto short_result = separate.decode(output, 1'500'000'000);
  REQUIRE_FALSE(short_result);
  CHECK(short_result.error().message == "profile tile range exceeds host result");
}

TEST_CASE("tests::compute_profile_preserves_kernel_semantics") {
  LoweredComputeCommand command = kivo_testing::KernelCall("gemm_f32_accumulate")
                                      .op(4)
                                      .phase(7)
                                      .tensors(11, {9, 10})
                                      .addresses(0x80000, {0x50000, 0x54000})
                                      .arguments({64})
                                      .specialized({64, 64, 64}, 6, "inner-block-3", 32)
                                      .metadata({{"label", "GEMM block (2, 5) inner block 3"}, {"output_block_row", "2"}})
                                      .lowered();

  // The index 8 comes from the caller and the phase 7 from the command; the epoch of a kernel call
  // stays 0.
  const ProfileStep step = compute_profile_step(8, command);
  check_step(step, 8, 7, 0, ProfileStepKind::Compute, "GEMM block (2, 5) inner block 3");
  CHECK(step.kernel == "gemm_f32_accumulate");
  // The fixed entries come first, then the input pairs, the arguments and last the call's own
  // metadata. The label names the step and stays in the metadata as well, whereas a phase's step
  // drops it there.
  CHECK(entries(step) ==
        "role=inner-block-3; shape=64x64x64; worker_count=6; alignment=32; output_tensor=11; "
        "output_address=0x80000; input_0_tensor=9; input_0_address=0x50000; input_1_tensor=10; "
        "input_1_address=0x54000; argument_0=64; label=GEMM block (2, 5) inner block 3; output_block_row=2");

  // Without a label the kernel and its role name the step.
  command.metadata.erase("label");
  CHECK(compute_profile_step(8, command).operation == "gemm_f32_accumulate (inner-block-3)");
  // An empty role takes its parentheses with it.
  command.specialization.role.clear();
  CHECK(compute_profile_step(8, command).operation == "gemm_f32_accumulate");
}

TEST_CASE("tests::exchange_profile_separates_sync_exchange_and_idle_compute") {
  // The only call is on tile 1, while the program below belongs to tile 0, so tile 0 idles during
  // the compute phase.
  const KernelCommand add =
      kivo_testing::KernelCall("add_u32").on(1).tensors(3, {1, 2}).specialized({64}, 6, "elementwise", 8).scheduled();
  Schedule schedule;
  schedule.tile_count = 2;
  schedule.phases = {Phase{Phase::Exchange{}}, Phase{Phase::Compute{{add}, OpId{2}}}};
  // Two lowered steps, an exchange in phase 0 and an idle compute in phase 1, become three
  // profiled ones, because the exchange is split into its rendezvous and the transfer itself.
  const LoweredTileProgram program{
      0,
      {LoweredTileStep{LoweredTileStep::Exchange{0, 0, kivo_compiler::make_row({0x40C00000})}},
       LoweredTileStep{LoweredTileStep::IdleCompute{OpId{2}, 1}}}};

  // The compute phase holds just one command and this tile has none, so grouping by phase changes
  // nothing and both granularities must give the same steps.
  for (const ProfileGranularity granularity : {ProfileGranularity::Phase, ProfileGranularity::Step}) {
    INFO(profile_granularity_name(granularity));
    const auto profiled = profile_steps(schedule, program, granularity);
    REQUIRE_MESSAGE(profiled, profiled.error().message);
    const auto& steps = profiled->steps;
    REQUIRE(steps.size() == 3);
    // local_index counts profiled steps, 0 to 2, not lowered ones. Rendezvous and exchange share
    // phase and epoch. Tile 0 has no call in phase 1, so the next kernel named is the phase's
    // first, tile 1's add_u32.
    check_step(steps[0], 0, 0, 0, ProfileStepKind::Synchronization, "sync before exchange for add_u32 (elementwise)");
    CHECK(entries(steps[0]) == "active=false; next_kernel=add_u32; next_role=elementwise");
    check_step(steps[1], 1, 0, 0, ProfileStepKind::Exchange, "exchange for add_u32 (elementwise)");
    CHECK(entries(steps[1]) ==
          "active=false; send_count=0; receive_count=0; send_bytes=0; receive_bytes=0; "
          "next_kernel=add_u32; next_role=elementwise");
    check_step(steps[2], 2, 1, 0, ProfileStepKind::Idle, "idle during add_u32 (elementwise)");
    CHECK(entries(steps[2]) ==
          "active=false; scheduled_kernel=add_u32; scheduled_role=elementwise; scheduled_shape=64");
    // None of these steps runs a kernel; the one they lead up to or wait for appears in the
    // metadata instead.
    for (const ProfileStep& step : steps) CHECK(step.kernel.empty());

    // There is one boundary per lowered step, not per profiled step: the exchange, which gave two
    // steps, sets both flags, and the idle compute, which gave one, sets only the second.
    REQUIRE(profiled->boundaries.size() == 2);
    CHECK(profiled->boundaries[0] == ProfileBoundary{true, true});
    CHECK(profiled->boundaries[1] == ProfileBoundary{false, true});
  }

  // At graph granularity nothing is profiled and no boundary is set.
  const auto graph = profile_steps(schedule, program, ProfileGranularity::Graph);
  REQUIRE(graph);
  CHECK(graph->steps.empty());
  // The list keeps its length of two, one default entry per lowered step, so it can still be
  // indexed by step.
  CHECK(graph->boundaries == std::vector<ProfileBoundary>(2));
}

TEST_CASE("tests::host_phase_count_defers_the_last_rendezvous") {
  // Zero transfers need their own answer, because the rule 2 * n - 1 would go below zero.
  const auto none = host_transfer_phase_count(0);
  REQUIRE(none);
  CHECK(*none == 0);
  // n transfers take 2 * n - 1 phases, an odd number: 2 transfers give 3 phases. Adding one and
  // halving must lead back to n.
  for (std::uint32_t transfers = 1; transfers <= 1023; ++transfers) {
    CAPTURE(transfers);
    const auto phases = host_transfer_phase_count(transfers);
    REQUIRE(phases);
    CHECK(*phases % 2 == 1);
    CHECK((*phases + 1) / 2 == transfers);
  }
  CHECK(*host_transfer_phase_count(1) == 1);
  CHECK(*host_transfer_phase_count(2) == 3);
  CHECK(*host_transfer_phase_count(1023) == 2045);
  // 2147483647 is the largest count accepted. One more doubles to 2^32, which no longer fits 32
  // bits, and is reported as an error rather than wrapped.
  CHECK(*host_transfer_phase_count(2147483647U) == 4294967293U);
  const auto overflow = host_transfer_phase_count(2147483648U);
  REQUIRE_FALSE(overflow);
  CHECK(overflow.error().message == "host phase count overflow");
}

TEST_CASE("tests::phase_profile_groups_commands_and_keeps_compact_semantics") {
  const KernelCommand gelu = kivo_testing::KernelCall("gelu_c16_to_a8")
                                 .on(7)
                                 .specialized({64, 64}, 6, "activation", 8)
                                 .metadata({{"label", "layer 3 GeLU"}, {"layer", "3"}})
                                 .scheduled();
  // The copy differs in its label alone, so the expected name shows which of the two calls was
  // used.
  KernelCommand second = gelu;
  second.metadata["label"] = "second command";

  Schedule schedule;
  schedule.tile_count = 8;
  // The exchange needs a compute phase right after it, since phase 2 supplies its next_ entries.
  schedule.phases = {
      Phase{Phase::Compute{{gelu, second}, OpId{9}}},
      Phase{Phase::Exchange{{Transfer{7, 1, TensorId{3}, 256}, Transfer{7, 2, TensorId{4}, 128}}}},
      Phase{Phase::Compute{{gelu}, OpId{10}}},
  };

  // Both calls on tile 7 become one step named by the first. Compared with the step of a single
  // call, the alignment and the output tensor and address are gone, and active_commands tells how
  // many calls were grouped.
  const auto phase = phase_compute_profile_step(schedule, 7, 0, 0);
  REQUIRE_MESSAGE(phase, phase.error().message);
  check_step(*phase, 0, 0, 0, ProfileStepKind::Compute, "layer 3 GeLU");
  CHECK(phase->kernel == "gelu_c16_to_a8");
  CHECK(entries(*phase) == "role=activation; shape=64x64; worker_count=6; active_commands=2; layer=3");

  // A tile without calls in the phase gets the phase's idle step.
  const auto idle = phase_compute_profile_step(schedule, 3, 0, 0);
  REQUIRE(idle);
  CHECK(*idle == idle_compute_profile_step(schedule, 0, OpId{9}, 0));

  // Both transfers leave tile 7, so it sends 256 + 128 = 384 bytes and receives none.
  ProfileStep exchange = exchange_profile_step(schedule, 7, 1, 1, 0, true);
  CHECK(entries(exchange) ==
        "active=true; send_count=2; receive_count=0; send_bytes=384; receive_bytes=0; "
        "send_0=tensor=3,destination_tile=1,bytes=256; send_1=tensor=4,destination_tile=2,bytes=128; "
        "next_kernel=gelu_c16_to_a8; next_role=activation; next_layer=3");
  // send_0 and send_1 disappear, while the name, the indexes and the totals already computed
  // remain.
  compact_exchange_profile(exchange);
  check_step(exchange, 1, 1, 0, ProfileStepKind::Exchange, "exchange for gelu_c16_to_a8 (activation)");
  CHECK(entries(exchange) ==
        "active=true; send_count=2; receive_count=0; send_bytes=384; receive_bytes=0; "
        "next_kernel=gelu_c16_to_a8; next_role=activation; next_layer=3");
}

}  // namespace tests
