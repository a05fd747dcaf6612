// Cost of mapping phase ranges onto steps and of finding exchange/compute
// runs, as the tile program grows.
#include <cstdint>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_runtime/static_codegen/phase_ranges.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"
#include "support/kernel_calls.hpp"

namespace {

using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;

// Alternating exchange and compute phases, the compute phases with two calls
// of one argument-free kernel, so that every pair extends one long run.
LoweredTileProgram alternating_program(std::size_t pairs) {
  LoweredTileProgram program;
  const auto row = kivo_compiler::make_row({0x40C00001});
  kivo_compiler::LoweredComputeCommand command =
      kivo_testing::KernelCall("gemm_f16_accumulate").addresses(0x80000, {0x50000, 0x54000}).lowered();
  for (std::size_t pair = 0; pair < pairs; ++pair) {
    program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind =
        LoweredTileStep::Exchange{2 * pair, 0, row};
    command.phase = 2 * pair + 1;
    program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind =
        LoweredTileStep::Compute{command};
  }
  return program;
}

// A four-phase instance in the middle of the program: the cost should stay
// nearly flat as the program grows, the two bounds being binary searches.
void BM_PhaseRangeToStepRange(benchmark::State& state) {
  const auto pairs = static_cast<std::size_t>(state.range(0));
  const LoweredTileProgram program = alternating_program(pairs);
  const kivo_runtime::PhaseRange phases{pairs, pairs + 4};
  for (auto _ : state) {
    auto steps = kivo_runtime::static_codegen::phase_range_to_step_range(program, phases);
    benchmark::DoNotOptimize(steps);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PhaseRangeToStepRange)->RangeMultiplier(8)->Range(64, 1 << 18)->Complexity(benchmark::oLogN);

void BM_PhaseStepRanges(benchmark::State& state) {
  const auto pairs = static_cast<std::size_t>(state.range(0));
  const LoweredTileProgram program = alternating_program(pairs);
  const kivo_runtime::static_codegen::StepRange steps{0, program.steps.size()};
  const kivo_runtime::PhaseRange phases{0, 2 * pairs};
  for (auto _ : state) {
    auto ranges = kivo_runtime::static_codegen::phase_step_ranges(program, steps, phases);
    benchmark::DoNotOptimize(ranges);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PhaseStepRanges)->RangeMultiplier(8)->Range(64, 1 << 18)->Complexity(benchmark::oN);

// One run over the whole program: one pass over the steps and one table word
// per pair.
void BM_PlanExchangeComputeRuns(benchmark::State& state) {
  const auto pairs = static_cast<std::size_t>(state.range(0));
  const LoweredTileProgram program = alternating_program(pairs);
  std::vector<std::uint32_t> plan_addresses(pairs);
  for (std::size_t pair = 0; pair < pairs; ++pair) plan_addresses[pair] = static_cast<std::uint32_t>(0x52000 + 32 * pair);
  for (auto _ : state) {
    auto runs = kivo_runtime::static_codegen::plan_exchange_compute_runs(program, plan_addresses, 0x60000, true);
    benchmark::DoNotOptimize(runs);
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_PlanExchangeComputeRuns)->RangeMultiplier(8)->Range(64, 1 << 18)->Complexity(benchmark::oN);

}  // namespace
