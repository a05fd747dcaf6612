// Cost of the memory profile, of sequencing a tile's profiled steps and of
// decoding cycle samples, as graphs, programs and host results grow.
#include <cstdint>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_runtime/memory_profile.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/profile_sequencing.hpp"

namespace {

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

// `count` 256-byte allocations on one tile, each overlapped by its own
// binding slice; with a lookup of bisection plus overlapping entries the
// total grows as n log n, where a scan of every binding would grow as n^2.
kivo_runtime::ExecutableGraph bound_graph(std::uint32_t count) {
  kivo_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 1;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t address = 0x100000 + 256 * i;
    graph.schedule.allocations.push_back(Allocation{TensorId{i}, 0, address, 256, 0, 1,
                                                    AllocationKind{AllocationKind::Home{}}});
    graph.host_inputs.push_back(
        kivo_package::Binding{"input " + std::to_string(i), "f32", {64}, {{0, address + 16, 0, 64}}});
  }
  return graph;
}

void BM_AllocatorMemoryProfileOneTile(benchmark::State& state) {
  const auto graph = bound_graph(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto profile = kivo_runtime::allocator_memory_profile(graph);
    benchmark::DoNotOptimize(profile);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AllocatorMemoryProfileOneTile)->RangeMultiplier(4)->Range(64, 1 << 16)->Complexity(benchmark::oNLogN);

// Every k770 tile with `per_tile` allocations, as a full graph would have.
void BM_AllocatorMemoryProfileAllTiles(benchmark::State& state) {
  const auto per_tile = static_cast<std::uint32_t>(state.range(0));
  kivo_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 1472;
  for (std::uint16_t tile = 0; tile < 1472; ++tile) {
    for (std::uint32_t i = 0; i < per_tile; ++i) {
      graph.schedule.allocations.push_back(Allocation{TensorId{i}, tile, 0x60000 + 64 * i, 64, i, i + 2,
                                                      AllocationKind{AllocationKind::Home{}}});
    }
  }
  for (auto _ : state) {
    auto profile = kivo_runtime::allocator_memory_profile(graph);
    benchmark::DoNotOptimize(profile);
  }
  state.SetItemsProcessed(state.iterations() * 1472 * state.range(0));
}
BENCHMARK(BM_AllocatorMemoryProfileAllTiles)->RangeMultiplier(4)->Range(1, 64);

// `pairs` exchange/compute phase pairs; each exchange phase moves one tensor
// from every tile of a 1472-tile card to its neighbour.
struct ProfiledProgram {
  Schedule schedule;
  LoweredTileProgram program;
};

ProfiledProgram alternating(std::size_t pairs) {
  ProfiledProgram result;
  std::vector<Transfer> transfers;
  for (std::uint16_t tile = 0; tile < 1472; ++tile) {
    transfers.push_back(Transfer{tile, static_cast<std::uint16_t>((tile + 1) % 1472), TensorId{tile}, 256});
  }
  KernelCommand command;
  command.specialization.operation = "add_u32";
  command.specialization.role = "elementwise";
  LoweredComputeCommand lowered;
  lowered.specialization = command.specialization;
  const auto row = kivo_compiler::make_row({0x40C00001});
  for (std::size_t pair = 0; pair < pairs; ++pair) {
    result.schedule.phases.push_back(Phase{Phase::Exchange{transfers}});
    result.schedule.phases.push_back(Phase{Phase::Compute{{command}, OpId{pair}}});
    result.program.steps.push_back(LoweredTileStep{LoweredTileStep::Exchange{2 * pair, 0, row}});
    lowered.phase = 2 * pair + 1;
    result.program.steps.push_back(LoweredTileStep{LoweredTileStep::Compute{lowered}});
  }
  return result;
}

void BM_ProfileSteps(benchmark::State& state) {
  const ProfiledProgram profiled = alternating(static_cast<std::size_t>(state.range(0)));
  const auto granularity = static_cast<kivo_runtime::ProfileGranularity>(state.range(1));
  for (auto _ : state) {
    auto steps = kivo_runtime::profile_steps(profiled.schedule, profiled.program, granularity);
    benchmark::DoNotOptimize(steps);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ProfileSteps)
    ->ArgsProduct({{16, 128, 1024}, {static_cast<int>(kivo_runtime::ProfileGranularity::Phase),
                                     static_cast<int>(kivo_runtime::ProfileGranularity::Step)}})
    ->ArgNames({"pairs", "granularity"});

// Every k770 tile with `steps` profiled steps and shared boundary samples.
void BM_DecodeProfile(benchmark::State& state) {
  const auto steps = static_cast<std::size_t>(state.range(0));
  kivo_runtime::ProfileLayout layout;
  std::uint64_t offset = 0;
  for (std::uint32_t tile = 0; tile < 1472; ++tile) {
    kivo_runtime::ProfileTileLayout tile_layout{tile, offset, std::vector<kivo_package::ProfileStep>(steps), true};
    offset += 4 * (steps + 1);
    layout.tiles.push_back(std::move(tile_layout));
  }
  const std::vector<std::uint8_t> output(offset, 0x5A);
  for (auto _ : state) {
    auto report = layout.decode(output, 1'500'000'000);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(output.size()));
}
BENCHMARK(BM_DecodeProfile)->RangeMultiplier(8)->Range(1, 512);

}  // namespace
