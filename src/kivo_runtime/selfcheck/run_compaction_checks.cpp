// Named self-checks of exchange/compute run compaction.
#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"
#include "support/kernel_calls.hpp"

namespace {

using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;
using kivo_runtime::static_codegen::ExchangeComputeRun;
using kivo_runtime::static_codegen::ExchangeComputeRunPlan;
using kivo_runtime::static_codegen::plan_exchange_compute_runs;

const std::uint32_t ACTIVE = kivo_exchange::sans(1);
const std::uint32_t IDLE = kivo_exchange::sans(0);

LoweredComputeCommand gemm_call(std::uint32_t second_input, std::vector<std::uint32_t> arguments = {}) {
  return kivo_testing::KernelCall("gemm_f16_accumulate")
      .addresses(0x80000, {0x50000, second_input})
      .arguments(std::move(arguments))
      .lowered();
}

// Tile 7's program: pair k is an exchange in phase 2k whose row is the single
// word rows[k], then calls[k] in phase 2k + 1.
LoweredTileProgram alternating_program(const std::vector<std::uint32_t>& rows,
                                       const std::vector<LoweredComputeCommand>& calls) {
  LoweredTileProgram program{.tile = 7, .steps = {}};
  for (std::size_t pair = 0; pair < rows.size(); ++pair) {
    const std::uint64_t phase = 2 * pair;
    // Steps are built in place: pushing temporaries trips a false
    // maybe-uninitialized warning in g++ 12's variant.
    program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind =
        LoweredTileStep::Exchange{phase, 0, kivo_compiler::make_row({rows[pair]})};
    LoweredComputeCommand command = calls[pair];
    command.phase = phase + 1;
    program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind =
        LoweredTileStep::Compute{std::move(command)};
  }
  return program;
}

ExchangeComputeRunPlan plan_ok(const LoweredTileProgram& program, const std::vector<std::uint32_t>& plans,
                               std::uint32_t cursor, bool enabled) {
  auto planned = plan_exchange_compute_runs(program, plans, cursor, enabled);
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  return *std::move(planned);
}

}  // namespace

TEST_CASE("static_codegen::tests::leaves_irregular_or_argument_taking_calls_unrolled") {
  const std::vector<std::uint32_t> plans{0x52000, 0x52020, 0x52040, 0x52060};
  // The first two calls differ in their second input; the last two are
  // identical but take the argument 64.
  const auto program = alternating_program(
      {ACTIVE, ACTIVE, ACTIVE, ACTIVE},
      {gemm_call(0x54000), gemm_call(0x58000), gemm_call(0x58000, {64}), gemm_call(0x58000, {64})});

  const auto plan = plan_ok(program, plans, 0x53000, true);
  CHECK(plan.runs.empty());
  CHECK(plan.cursor == 0x53000);

  // Without the argument the same three calls form a run, so it was the
  // argument that kept them unrolled.
  const auto argument_free = alternating_program(
      {ACTIVE, ACTIVE, ACTIVE, ACTIVE},
      {gemm_call(0x54000), gemm_call(0x58000), gemm_call(0x58000), gemm_call(0x58000)});
  const auto control = plan_ok(argument_free, plans, 0x53000, true);
  CHECK(control.runs == std::vector<ExchangeComputeRun>{{2, 3, 0x53000, {0x52021, 0x52041, 0x52061}}});
}

TEST_CASE("static_codegen::tests::plans_fixed_compute_abi_run_with_per_exchange_table") {
  const auto program = alternating_program({ACTIVE, IDLE, ACTIVE},
                                           {gemm_call(0x54000), gemm_call(0x54000), gemm_call(0x54000)});
  REQUIRE(program.steps.size() == 6);

  const auto plan = plan_ok(program, {0x52000, 0x52020, 0x52040}, 0x53002, true);
  REQUIRE(plan.runs.size() == 1);
  const ExchangeComputeRun& run = plan.runs.front();
  CHECK(run.start_step == 0);
  CHECK(run.iterations == 3);
  CHECK(run.table_address == 0x53004);
  // Bit 0 marks the active exchanges; the idle one keeps its plain address.
  CHECK(run.table_entries == std::vector<std::uint32_t>{0x52001, 0x52020, 0x52041});
  CHECK(plan.cursor == 0x53010);
  CHECK(plan.cursor - run.table_address == 4 * run.iterations);
}

TEST_CASE("static_codegen::tests::profiling_can_disable_compaction_without_changing_plan_extent") {
  const auto program = alternating_program({ACTIVE, ACTIVE}, {gemm_call(0x54000), gemm_call(0x54000)});
  const std::vector<std::uint32_t> plans{0x52000, 0x52020};

  const auto profiled = plan_ok(program, plans, 0x53000, false);
  CHECK(profiled.runs.empty());
  CHECK(profiled.cursor == 0x53000);

  const auto compacted = plan_ok(program, plans, 0x53000, true);
  CHECK(compacted.runs == std::vector<ExchangeComputeRun>{{0, 2, 0x53000, {0x52001, 0x52021}}});
  CHECK(compacted.cursor == 0x53008);

  // Switched off, compaction does not even look at the plan addresses.
  const std::vector<std::uint32_t> one_too_many{0x52000, 0x52020, 0x52040};
  CHECK(plan_ok(program, one_too_many, 0x53000, false).cursor == 0x53000);
  const auto enabled = plan_exchange_compute_runs(program, one_too_many, 0x53000, true);
  REQUIRE_FALSE(enabled.has_value());
  CHECK(enabled.error().message == "unused exchange plan while finding compact compute runs");
}
