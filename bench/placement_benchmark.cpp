// Cost of tile memory placement: gap packing as objects and gaps grow, and
// the code base common to every tile of a card full of allocations.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <numeric>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_runtime/data_placement.hpp"
#include "kivo_runtime/executable_placement.hpp"
#include "kivo_runtime/gap_packing.hpp"

namespace {

using kivo_runtime::AddressRange;

// `count` gaps of varying sizes, 0x200 bytes apart, and `count` objects
// small enough that every one fits.
struct PackingInput {
  std::vector<AddressRange> objects;
  std::vector<AddressRange> gaps;
};

PackingInput packing_input(std::uint32_t count) {
  PackingInput input;
  for (std::uint32_t i = 0; i < count; ++i) {
    input.objects.push_back({0x1000 * i, 0x1000 * i + 8 * (1 + i % 7)});
    const std::uint32_t start = 0x58000 + 0x200 * i;
    input.gaps.push_back({start, start + 0x40 + 8 * (i % 13)});
  }
  return input;
}

void BM_PackObjectsInGaps(benchmark::State& state) {
  const PackingInput input = packing_input(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    auto packing = kivo_runtime::pack_objects_in_gaps(0, input.objects, input.gaps, "static data");
    benchmark::DoNotOptimize(packing);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PackObjectsInGaps)->RangeMultiplier(4)->Range(16, 1 << 16)->Complexity();

// The floor of packing: the objects sorted by length, longest first, as the
// packer must order them before it places any.
void BM_PackObjectsInGapsFloor(benchmark::State& state) {
  const PackingInput input = packing_input(static_cast<std::uint32_t>(state.range(0)));
  for (auto _ : state) {
    std::vector<std::size_t> order(input.objects.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(), [&input](std::size_t left, std::size_t right) {
      return input.objects[left].length() > input.objects[right].length();
    });
    benchmark::DoNotOptimize(order.data());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PackObjectsInGapsFloor)->RangeMultiplier(4)->Range(16, 1 << 16);

// Every tile of the card holds `state.range(0)` allocations.
void BM_ExecutableRegionBase(benchmark::State& state) {
  const auto per_tile = static_cast<std::uint32_t>(state.range(0));
  kivo_runtime::ExecutableGraph graph;
  graph.schedule.tile_count = 1472;
  for (std::uint16_t tile = 0; tile < 1472; ++tile) {
    for (std::uint32_t i = 0; i < per_tile; ++i) {
      kivo_compiler::Allocation allocation;
      allocation.tile = tile;
      allocation.address = 0x88000 + 0x100 * i + 0x10 * (tile % 16);
      allocation.size = 0x80;
      graph.schedule.allocations.push_back(allocation);
    }
  }
  for (auto _ : state) {
    auto base = kivo_runtime::executable_region_base(graph, 0x5A000, 0x10000);
    benchmark::DoNotOptimize(base);
  }
  state.SetComplexityN(static_cast<std::int64_t>(graph.schedule.allocations.size()));
}
BENCHMARK(BM_ExecutableRegionBase)->RangeMultiplier(4)->Range(1, 64)->Complexity(benchmark::oNLogN);

// A data region search and a data packing on one tile with many allocations.
void BM_DataPlacementForTile(benchmark::State& state) {
  const auto count = static_cast<std::uint32_t>(state.range(0));
  std::vector<AddressRange> allocations;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t start = 0x88000 + 0x100 * i;
    allocations.push_back({start, start + 0xF0});
  }
  const std::vector<AddressRange> objects{{0x0, 0x10}, {0x100, 0x108}, {0x200, 0x204}};
  for (auto _ : state) {
    auto base = kivo_runtime::data_region_base_for_tile(allocations, 0, 0x60000, 0x80, 8, {});
    auto packing =
        kivo_runtime::pack_data_objects_for_tile(allocations, 0, 0x60000, objects, false, {});
    benchmark::DoNotOptimize(base);
    benchmark::DoNotOptimize(packing);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_DataPlacementForTile)->RangeMultiplier(4)->Range(16, 1024)->Complexity(benchmark::oNLogN);

}  // namespace
