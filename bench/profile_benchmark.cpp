// Cost of the memory profile, of sequencing a tile's profiled steps and of
// decoding cycle samples, as graphs, programs and host results grow.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_runtime/memory_profile.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/profile_sequencing.hpp"
#include "support/kernel_calls.hpp"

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

// The same tile with one more binding whose slice covers all of it, so every
// allocation overlaps it: the lookups must not walk back over every earlier
// slice. Held against the tile without that slice, as its floor.
void BM_AllocatorMemoryProfileWholeTileSlice(benchmark::State& state) {
  auto graph = bound_graph(static_cast<std::uint32_t>(state.range(0)));
  graph.outputs.push_back(kivo_package::Binding{"whole tile", "u8", {}, {{0, 0, 0, std::uint64_t{1} << 32}}});
  for (auto _ : state) {
    auto profile = kivo_runtime::allocator_memory_profile(graph);
    benchmark::DoNotOptimize(profile);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_AllocatorMemoryProfileWholeTileSlice)->RangeMultiplier(4)->Range(64, 1 << 16)->Complexity();

void BM_AllocatorMemoryProfileWholeTileSliceFloor(benchmark::State& state) {
  const auto graph = bound_graph(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto profile = kivo_runtime::allocator_memory_profile(graph);
    benchmark::DoNotOptimize(profile);
  }
}
BENCHMARK(BM_AllocatorMemoryProfileWholeTileSliceFloor)->RangeMultiplier(4)->Range(64, 1 << 16);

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
  const kivo_testing::KernelCall add = kivo_testing::KernelCall("add_u32").role("elementwise");
  const KernelCommand command = add.scheduled();
  LoweredComputeCommand lowered = add.lowered();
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
// Each step carries a name, a kernel and two metadata entries, as profiled
// steps of compute phases do.
struct DecodeInput {
  kivo_runtime::ProfileLayout layout;
  std::vector<std::uint8_t> output;
};

DecodeInput decode_input(std::size_t steps) {
  DecodeInput input;
  kivo_package::ProfileStep step;
  step.operation = "gemm_f16_acc layer 3 block 2";
  step.kernel = "gemm_f16_acc_16x16_worker6";
  step.metadata = {{"label", "attention query projection"}, {"output_block_row", "2"}};
  std::uint64_t offset = 0;
  for (std::uint32_t tile = 0; tile < 1472; ++tile) {
    input.layout.tiles.push_back(kivo_runtime::ProfileTileLayout{tile, offset, std::vector(steps, step), true});
    offset += 4 * (steps + 1);
  }
  input.output.assign(offset, 0x5A);
  return input;
}

void BM_DecodeProfile(benchmark::State& state) {
  const DecodeInput input = decode_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto report = input.layout.decode(input.output, 1'500'000'000);
    benchmark::DoNotOptimize(report);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.output.size()));
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DecodeProfile)->RangeMultiplier(8)->Range(1, 512)->Complexity();

// The floor of decoding: a copy of every step, which the report must hold,
// and a read of every word.
void BM_DecodeProfileFloor(benchmark::State& state) {
  const DecodeInput input = decode_input(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::vector<kivo_package::ProfileStep>> steps;
    steps.reserve(input.layout.tiles.size());
    for (const auto& tile : input.layout.tiles) steps.push_back(tile.steps);
    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset + 4 <= input.output.size(); offset += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, input.output.data() + offset, 4);
      sum += word;
    }
    benchmark::DoNotOptimize(steps.data());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(input.output.size()));
}
BENCHMARK(BM_DecodeProfileFloor)->RangeMultiplier(8)->Range(1, 512);

}  // namespace
