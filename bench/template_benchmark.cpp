// Cost of building template records and of planning a static template, as
// the number of instances grows.
#include <cstdint>
#include <optional>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_runtime/static_codegen/planner.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"
#include "support/kernel_calls.hpp"

namespace {

using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;
using kivo_runtime::static_codegen::StaticPlanPatch;
using kivo_runtime::static_codegen::TemplateRecords;

// 64 operand columns over `instances` instances: a quarter uniform, a quarter
// repeating an earlier column, a quarter shifted copies, a quarter new.
void BM_TemplateRecordsValues(benchmark::State& state) {
  // All columns are built before the timed loop, so only recording them is measured.
  const auto instances = static_cast<std::uint32_t>(state.range(0));
  std::vector<std::vector<std::uint32_t>> columns;
  for (std::uint32_t column = 0; column < 64; ++column) {
    std::vector<std::uint32_t> values(instances);
    for (std::uint32_t instance = 0; instance < instances; ++instance) {
      // With 4 instances, column 1 holds 0x50000, 0x50100, 0x50200, 0x50300, and columns 5, 9 and
      // so on hold exactly the same. Column 2 is that series plus 8 and column 6 is it plus 24. In
      // the last quarter the stride is the column number, 3 for column 3 and 7 for column 7, so no
      // two of those columns are shifted copies of each other.
      switch (column % 4) {
        case 0: values[instance] = 0x80000; break;
        case 1: values[instance] = 0x50000 + 0x100 * instance; break;
        case 2: values[instance] = 0x50000 + 0x100 * instance + 4 * column; break;
        default: values[instance] = 0x60000 + column * instance; break;
      }
    }
    columns.push_back(std::move(values));
  }
  for (auto _ : state) {
    // Fresh records for each iteration: kept across iterations, they would already hold every
    // column, and the repeats would no longer be one quarter.
    TemplateRecords records(instances);
    for (const auto& column : columns) benchmark::DoNotOptimize(records.values(column));
    benchmark::DoNotOptimize(records.rows.data());
  }
  state.SetComplexityN(state.range(0));
}
// Runs 4, 16, 64, 256 and 1024 instances; the column count stays at 64, so the fitted complexity
// is in instances alone.
BENCHMARK(BM_TemplateRecordsValues)->RangeMultiplier(4)->Range(4, 1024)->Complexity();

// A program of `instances` repetitions of two phases: one exchange epoch,
// then two kernel calls whose second input moves from instance to instance.
struct Repeated {
  LoweredTileProgram program;
  // The three plan vectors run in parallel, one entry per exchange step in program order; each
  // instance must push to all three.
  std::vector<std::uint32_t> plan_addresses;
  std::vector<std::vector<std::uint32_t>> plan_rows;
  std::vector<std::optional<StaticPlanPatch>> plan_patches;
  std::vector<kivo_runtime::StaticTemplateRegion> regions{{"layer", {}}};

  explicit Repeated(std::size_t instances) {
    const auto active = kivo_compiler::make_row({0x40C00001});
    for (std::size_t instance = 0; instance < instances; ++instance) {
      const auto offset = static_cast<std::uint32_t>(instance);
      // The idle step is only a placeholder whose kind is replaced at once, so no idle step stays
      // in the program.
      program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind =
          LoweredTileStep::Exchange{2 * instance, 0, active};
      plan_addresses.push_back(0x52000 + 0x20 * offset);
      plan_rows.push_back({1, 2, 3 + offset, 4});
      // The patch address is 4 bytes past the plan address of the same instance: instance 2 has
      // its plan at 0x52040 and its patch at 0x52044.
      plan_patches.push_back(StaticPlanPatch{0x52004 + 0x20 * offset, 1, 0x78001238 + offset});
      for (const char* operation : {"gemm_f16_accumulate", "add_f16"}) {
        program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind =
            LoweredTileStep::Compute{kivo_testing::KernelCall(operation)
                                         .phase(2 * instance + 1)
                                         .addresses(0x80000, {0x50000, 0x54000 + 0x40 * offset})
                                         .lowered()};
      }
      // The end is exclusive: instance 3 exchanges in phase 6, computes in phase 7 and is recorded
      // as 6 to 8, where instance 4 begins.
      regions[0].phase_instances.push_back({2 * instance, 2 * instance + 2});
    }
  }
};

void BM_PlanStaticTemplates(benchmark::State& state) {
  // Built once outside the timed loop and passed unchanged to every planning run.
  const Repeated repeated(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    auto planned = kivo_runtime::static_codegen::plan_static_templates(
        repeated.program, repeated.plan_addresses, repeated.plan_rows, repeated.plan_patches, repeated.regions,
        0x60000);
    benchmark::DoNotOptimize(planned);
  }
  state.SetComplexityN(state.range(0));
}
// An instance adds three steps, so the largest run plans 12288 of them.
BENCHMARK(BM_PlanStaticTemplates)->RangeMultiplier(4)->Range(4, 4096)->Complexity();

}  // namespace
