/*
 * Checks the run planner and its call comparison on small step programs built in memory.
 * ProgramBuilder appends exchange, compute and idle steps to a program; plan_ok and plan_error run
 * the planner on it and unwrap the plan or the error text. The tests then compare runs, table
 * words, the end cursor and exact messages. Plan address lists follow the exchange steps in order,
 * so an expected table entry is found by counting the exchanges before it.
 */
#include "kivo_runtime/static_codegen/run_compaction.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "support/kernel_calls.hpp"

using namespace kivo_runtime::static_codegen;
using kivo_compiler::LoweredComputeCommand;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;

namespace {

// The planner compares only a row's first word with `sans(0)`, so a one-word row is enough to
// decide whether an exchange counts as active.
constexpr std::uint32_t ACTIVE_ROW_WORD = 0x40C00001;
constexpr std::uint32_t IDLE_ROW_WORD = 0x40C00000;

// An argument-free call with two inputs, the shape that can start a run.
LoweredComputeCommand call(std::string operation = "gemm_f16_accumulate",
                           std::uint32_t second_input = 0x54000,
                           std::vector<std::uint32_t> arguments = {}) {
  // The output and the first input are fixed, so two calls built here can differ only through the
  // parameters.
  return kivo_testing::KernelCall(std::move(operation))
      .addresses(0x80000, {0x50000, second_input})
      .arguments(std::move(arguments))
      .lowered();
}

// Appends one step. The step is built in place: pushing a temporary step
// trips a false maybe-uninitialized warning in g++ 12's variant.
template <class Kind>
void append(LoweredTileProgram& program, Kind kind) {
  program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind = std::move(kind);
}

// Appends steps with increasing phase numbers.
struct ProgramBuilder {
  LoweredTileProgram program{.tile = 7, .steps = {}};

  // `exchange()` takes the default one-word row, while `exchange({})` passes an empty row, a
  // separate case for the planner. The phase is read before the step is appended, so it equals the
  // step's own index.
  ProgramBuilder& exchange(std::vector<std::uint32_t> row = {ACTIVE_ROW_WORD}) {
    append(program, LoweredTileStep::Exchange{next_phase(), 0, kivo_compiler::make_row(std::move(row))});
    return *this;
  }
  ProgramBuilder& compute(LoweredComputeCommand command = call()) {
    // Giving every call its own phase does not split a run, because same_compute_abi ignores the
    // phase.
    command.phase = next_phase();
    append(program, LoweredTileStep::Compute{std::move(command)});
    return *this;
  }
  ProgramBuilder& idle_compute() {
    append(program, LoweredTileStep::IdleCompute{kivo_compiler::OpId{1}, next_phase()});
    return *this;
  }
  // All pairs use the default call, so from a count of 2 on they form one run.
  ProgramBuilder& pairs(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) exchange().compute();
    return *this;
  }

  std::uint64_t next_phase() const { return program.steps.size(); }
};

ExchangeComputeRunPlan plan_ok(const LoweredTileProgram& program, const std::vector<std::uint32_t>& plans,
                               std::uint32_t cursor, bool enabled = true) {
  auto planned = plan_exchange_compute_runs(program, plans, cursor, enabled);
  // REQUIRE ends the test case on failure, so the dereference below is reached only with a plan.
  REQUIRE_MESSAGE(planned.has_value(), planned.error().message);
  return *std::move(planned);
}

// Compaction is always on here, because a disabled call returns before any check can fail.
std::string plan_error(const LoweredTileProgram& program, const std::vector<std::uint32_t>& plans,
                       std::uint32_t cursor) {
  const auto planned = plan_exchange_compute_runs(program, plans, cursor, true);
  REQUIRE_FALSE(planned.has_value());
  return planned.error().message;
}

const std::vector<std::uint32_t> FOUR_PLANS{0x52000, 0x52020, 0x52040, 0x52060};

}  // namespace

TEST_CASE("same_compute_abi compares operation, output, inputs and arguments only") {
  const LoweredComputeCommand base = call("add_f16", 0x54000, {64});
  CHECK(same_compute_abi(base, base));

  // Changes the fields that must not matter all at once; a comparison that read any of them would
  // tell this copy from `base`.
  LoweredComputeCommand other_fields = base;
  other_fields.op = kivo_compiler::OpId{99};
  other_fields.phase = 12;
  other_fields.output = kivo_compiler::TensorId{5};
  other_fields.inputs = {kivo_compiler::TensorId{1}};
  other_fields.specialization.shape = {64, 64};
  other_fields.specialization.role = "activation";
  other_fields.metadata = {{"label", "layer 3 GeLU"}};
  CHECK(same_compute_abi(base, other_fields));

  struct Case {
    const char* difference;
    LoweredComputeCommand command;
  };
  // The last two entries start as copies of `base` and are altered by index below, so they must
  // stay at positions 4 and 5.
  std::vector<Case> differing{{"operation", call("add_f32", 0x54000, {64})},
                              {"second input", call("add_f16", 0x58000, {64})},
                              {"argument", call("add_f16", 0x54000, {65})},
                              {"argument count", call("add_f16", 0x54000, {64, 0})},
                              {"output", base},
                              {"input count", base}};
  differing[4].command.output_address = 0x84000;
  differing[5].command.input_addresses.push_back(0x5C000);
  for (const Case& c : differing) {
    CAPTURE(c.difference);
    CHECK_FALSE(same_compute_abi(base, c.command));
    CHECK_FALSE(same_compute_abi(c.command, base));
  }
}

TEST_CASE("runs cover the longest stretch of identical calls and tables follow one another") {
  // Pairs 0-2 share a call, pair 3 changes it, pairs 4-5 share another call
  // after an idle compute step; the trailing exchange ends nothing.
  ProgramBuilder builder;
  // Steps 0-5 are pairs 0-2, steps 6-7 pair 3, step 8 the idle phase, steps 9-12 pairs 4-5 and
  // step 13 the trailing exchange: seven exchanges for seven plan addresses.
  builder.pairs(3).exchange({IDLE_ROW_WORD}).compute(call("add_f16")).idle_compute();
  builder.exchange().compute(call("add_f16", 0x58000)).exchange({}).compute(call("add_f16", 0x58000));
  builder.exchange();
  const std::vector<std::uint32_t> plans{0x52000, 0x52010, 0x52020, 0x52030, 0x52040, 0x52050, 0x52060};

  // The cursor 0x60001 rounds up to 0x60004, and three words end the first table at 0x60010, where
  // the second begins. Four exchanges come before step 9, so the second run takes plans[4] and
  // plans[5]; 0x52040 with bit 0 set gives 0x52041.
  const auto plan = plan_ok(builder.program, plans, 0x60001);
  REQUIRE(plan.runs.size() == 2);
  // Pair 3 is a different call and stays unrolled, a lone pair.
  CHECK(plan.runs[0] == ExchangeComputeRun{0, 3, 0x60004, {0x52001, 0x52011, 0x52021}});
  // An empty row counts as active; entries take the plan addresses of their
  // own exchanges, counted over every exchange before them.
  CHECK(plan.runs[1] == ExchangeComputeRun{9, 2, 0x60010, {0x52041, 0x52051}});
  CHECK(plan.cursor == 0x60018);
}

TEST_CASE("a run starts at any exchange that meets the start condition") {
  const std::vector<std::uint32_t> plans{0x52000, 0x52020, 0x52040};
  SUBCASE("right after a pair whose call differs") {
    ProgramBuilder builder;
    // The stretch from step 0 ends after one pair, so the scan advances a single step at a time
    // and still finds the `y` pair at step 2.
    builder.exchange().compute(call("x")).exchange().compute(call("y")).exchange().compute(call("y"));
    const auto plan = plan_ok(builder.program, plans, 0x53000);
    CHECK(plan.runs == std::vector<ExchangeComputeRun>{{2, 2, 0x53000, {0x52021, 0x52041}}});
  }
  SUBCASE("after an exchange that opens no pair") {
    ProgramBuilder builder;
    // Step 0 is followed by another exchange, not a call, so the run starts at step 1. The skipped
    // exchange still owns plans[0], which leaves plans[1] and plans[2] for the run.
    builder.exchange({IDLE_ROW_WORD}).pairs(2);
    const auto plan = plan_ok(builder.program, plans, 0x53000);
    CHECK(plan.runs == std::vector<ExchangeComputeRun>{{1, 2, 0x53000, {0x52021, 0x52041}}});
  }
}

TEST_CASE("patterns that no run covers leave the program unrolled and the cursor untouched") {
  struct Case {
    const char* name;
    LoweredTileProgram program;
  };
  // The two calls match each other; only their non-empty argument list keeps the first from
  // starting a run.
  auto with_arguments = ProgramBuilder{}.exchange().compute(call("add_u32", 0x58000, {64}));
  with_arguments.exchange().compute(call("add_u32", 0x58000, {64}));
  // A run starts only at a call with exactly two inputs, so a third input rules out even identical
  // calls.
  LoweredComputeCommand three_inputs = call();
  three_inputs.input_addresses.push_back(0x5C000);
  const std::vector<Case> cases{
      {"three steps", ProgramBuilder{}.exchange().compute().exchange().program},
      {"a single pair", ProgramBuilder{}.pairs(1).idle_compute().exchange().program},
      {"an idle compute step between pairs",
       ProgramBuilder{}.exchange().compute().idle_compute().exchange().compute().program},
      {"two exchanges in a row", ProgramBuilder{}.exchange().compute().exchange().exchange().compute().program},
      {"two calls in a row", ProgramBuilder{}.exchange().compute().compute().exchange().compute().program},
      {"calls that take arguments", with_arguments.program},
      {"calls with three inputs",
       ProgramBuilder{}.exchange().compute(three_inputs).exchange().compute(three_inputs).program},
      {"calls with different second inputs",
       ProgramBuilder{}.exchange().compute(call("gemm", 0x54000)).exchange().compute(call("gemm", 0x58000)).program},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    // With no plan addresses given, a run found here would fail for lack of an address instead of
    // returning a plan.
    const auto plan = plan_ok(c.program, {}, 0x53001);
    CHECK(plan.runs.empty());
    CHECK(plan.cursor == 0x53001);
  }
  // Even a cursor that no rounding could keep within 32 bits comes back as given.
  CHECK(plan_ok(cases[0].program, {}, 0xFFFFFFFF).cursor == 0xFFFFFFFF);
}

TEST_CASE("plan address checks apply to exchanges inside runs, in step order") {
  // Steps: a lone exchange (no pair), then a run of three pairs.
  ProgramBuilder builder;
  // The run's iterations use plan addresses 1 to 3; address 0 belongs to the lone exchange.
  builder.exchange().pairs(3);
  const auto& program = builder.program;

  SUBCASE("more plan addresses than exchanges") {
    CHECK(plan_error(ProgramBuilder{}.pairs(2).program, {0x52000, 0x52020, 0x52040}, 0x53000) ==
          "unused exchange plan while finding compact compute runs");
    // One step is too short for the scan to begin, yet the call fails, because addresses are
    // counted against exchanges before the scan.
    CHECK(plan_error(ProgramBuilder{}.exchange().program, {0x52000, 0x52020}, 0x53000) ==
          "unused exchange plan while finding compact compute runs");
  }
  SUBCASE("fewer plan addresses fail only when a run's exchange lacks one") {
    // Addresses exist for exchanges 0 to 2, so the run's third iteration, exchange 3, finds none.
    CHECK(plan_error(program, {0x52000, 0x52010, 0x52020}, 0x53000) ==
          "compact compute run exchange has no plan address");
    // The third exchange has no address either, but it lies after the run and its address is never
    // looked up.
    const auto lone = plan_ok(ProgramBuilder{}.pairs(2).exchange().program, {0x52000, 0x52010}, 0x53000);
    CHECK(lone.runs.size() == 1);
  }
  SUBCASE("an unaligned address fails inside a run and passes outside one") {
    CHECK(plan_error(program, {0x52000, 0x52010, 0x52022, 0x52030}, 0x53000) ==
          "exchange plan address is not word aligned");
    // 0x52002 belongs to the lone exchange, which gets no table entry, so its alignment is not
    // checked.
    const auto outside = plan_ok(program, {0x52002, 0x52010, 0x52020, 0x52030}, 0x53000);
    CHECK(outside.runs == std::vector<ExchangeComputeRun>{{1, 3, 0x53000, {0x52011, 0x52021, 0x52031}}});
  }
  SUBCASE("the first failing entry decides") {
    // Entry 0 is unaligned and entry 2 has no address: the alignment comes first.
    CHECK(plan_error(program, {0x52000, 0x52011, 0x52020}, 0x53000) ==
          "exchange plan address is not word aligned");
  }
}

TEST_CASE("run tables never wrap past the end of the address space") {
  const auto program = ProgramBuilder{}.pairs(2).program;
  const std::vector<std::uint32_t> plans{0x52000, 0x52020};
  const std::string overflow = "compact exchange/compute run table address overflow";

  // Two iterations need 8 bytes: 0xFFFFFFF4 + 8 = 0xFFFFFFFC still fits in the 32-bit cursor. An
  // end of exactly 0x100000000 already does not.
  CHECK(plan_ok(program, plans, 0xFFFFFFF4).cursor == 0xFFFFFFFC);
  CHECK(plan_ok(program, plans, 0xFFFFFFF1).runs.front().table_address == 0xFFFFFFF4);
  CHECK(plan_error(program, plans, 0xFFFFFFF8) == overflow);  // would end at 0x100000000
  CHECK(plan_error(program, plans, 0xFFFFFFFC) == overflow);
  CHECK(plan_error(program, plans, 0xFFFFFFFD) == overflow);  // rounding alone passes the end

  // A second table that no longer fits fails the whole call.
  ProgramBuilder two_runs;
  // The first table takes 0xFFFFFFF0 to 0xFFFFFFF8, so the second would end at 0x100000000. The
  // first run is not returned on its own.
  two_runs.pairs(2).idle_compute().pairs(2);
  CHECK(plan_error(two_runs.program, FOUR_PLANS, 0xFFFFFFF0) == overflow);
  // The rounding check comes before the entries are read.
  CHECK(plan_error(program, {}, 0xFFFFFFFE) == overflow);
}

TEST_CASE("disabled compaction checks nothing and returns the cursor as given") {
  ProgramBuilder builder;
  builder.pairs(3);
  // In turn an unaligned address, one address too many and none at all; together with a cursor
  // that cannot be rounded up, each call would fail if compaction were enabled.
  for (const auto& plans : {std::vector<std::uint32_t>{0x52002, 0x52010, 0x52020},
                            std::vector<std::uint32_t>{0x52000, 0x52010, 0x52020, 0x52030},
                            std::vector<std::uint32_t>{}}) {
    const auto plan = plan_ok(builder.program, plans, 0xFFFFFFFD, false);
    CHECK(plan.runs.empty());
    CHECK(plan.cursor == 0xFFFFFFFD);
  }
}
