#include "kivo_runtime/static_codegen/phase_ranges.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include <doctest/doctest.h>

using namespace kivo_runtime;
using namespace kivo_runtime::static_codegen;
using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;

namespace {

// A program whose steps carry `phases` in order; the step kinds do not matter
// to the mapping, so they rotate through all three to exercise step_phase.
LoweredTileProgram program_of_phases(std::initializer_list<std::uint64_t> phases) {
  LoweredTileProgram program;
  std::size_t index = 0;
  for (const std::uint64_t phase : phases) {
    // Built in place: moving a freshly made step trips a false
    // maybe-uninitialized warning in g++ 12's variant.
    auto& kind = program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind;
    switch (index++ % 3) {
      case 0:
        kind = LoweredTileStep::Exchange{phase, 0, kivo_compiler::make_row({0x40C00001})};
        break;
      case 1:
        kind.emplace<LoweredTileStep::Compute>().command.phase = phase;
        break;
      default:
        kind = LoweredTileStep::IdleCompute{kivo_compiler::OpId{9}, phase};
        break;
    }
  }
  return program;
}

const std::string EMPTY = "static template phase range is empty";
const std::string NOT_CONTIGUOUS = "static template phase range does not map to contiguous tile steps";
const std::string NOT_ORDERED = "static template steps are not ordered by phase";

}  // namespace

TEST_CASE("step_phase reads the command's phase for calls and the step's own otherwise") {
  kivo_compiler::LoweredComputeCommand command;
  command.phase = 41;
  CHECK(step_phase({LoweredTileStep::Compute{command}}) == 41);
  CHECK(step_phase({LoweredTileStep::IdleCompute{kivo_compiler::OpId{3}, 42}}) == 42);
  CHECK(step_phase({LoweredTileStep::Exchange{43, 7, nullptr}}) == 43);
}

TEST_CASE("phase_range_to_step_range finds the steps of a phase range") {
  // An exchange in phase 0, two calls in phase 1, an exchange in phase 2, a call in phase 3.
  const auto program = program_of_phases({0, 1, 1, 2, 3});
  struct Case {
    PhaseRange phases;
    StepRange steps;
  };
  for (const Case& c : {Case{{0, 2}, {0, 3}}, Case{{2, 4}, {3, 5}}, Case{{1, 2}, {1, 3}},
                        Case{{0, 4}, {0, 5}}, Case{{3, 100}, {4, 5}},
                        Case{{0, std::numeric_limits<std::uint64_t>::max()}, {0, 5}}}) {
    CAPTURE(c.phases.start);
    CAPTURE(c.phases.end);
    const auto found = phase_range_to_step_range(program, c.phases);
    REQUIRE_MESSAGE(found.has_value(), found.error().message);
    CHECK(*found == c.steps);
  }
}

TEST_CASE("phase_range_to_step_range accepts phases without steps inside the range") {
  const auto program = program_of_phases({0, 2});
  CHECK(*phase_range_to_step_range(program, {0, 3}) == StepRange{0, 2});
  CHECK(*phase_range_to_step_range(program, {1, 3}) == StepRange{1, 2});
}

TEST_CASE("phase_range_to_step_range rejects empty ranges and ranges without steps") {
  const auto program = program_of_phases({0, 1, 1, 2, 3});
  struct Case {
    PhaseRange phases;
    const std::string& message;
  };
  for (const Case& c : {Case{{3, 3}, EMPTY}, Case{{5, 2}, EMPTY}, Case{{4, 6}, NOT_CONTIGUOUS},
                        Case{{5, 9}, NOT_CONTIGUOUS}}) {
    CAPTURE(c.phases.start);
    CAPTURE(c.phases.end);
    const auto found = phase_range_to_step_range(program, c.phases);
    REQUIRE_FALSE(found.has_value());
    CHECK(found.error().message == c.message);
  }
  CHECK(phase_range_to_step_range(program_of_phases({}), {0, 1}).error().message == NOT_CONTIGUOUS);
  CHECK(phase_range_to_step_range(program_of_phases({0, 3}), {1, 3}).error().message ==
        NOT_CONTIGUOUS);
}

TEST_CASE("phase_range_to_step_range rejects found bounds that hold a step of another phase") {
  // Out of order: the searches land somewhere, and the scan must catch the
  // foreign phase rather than hand back a range that mixes phases.
  const auto program = program_of_phases({1, 5, 2, 3});
  const auto found = phase_range_to_step_range(program, {1, 4});
  REQUIRE_FALSE(found.has_value());
  CHECK(found.error().message == NOT_CONTIGUOUS);

  // Every phase inside the range: the mapping holds even though the order does not.
  CHECK(*phase_range_to_step_range(program_of_phases({0, 2, 1}), {0, 3}) == StepRange{0, 3});
}

TEST_CASE("phase_step_ranges splits a step range into one range per phase") {
  const auto program = program_of_phases({0, 1, 1, 2, 3});
  CHECK(*phase_step_ranges(program, {0, 3}, {0, 2}) == std::vector<StepRange>{{0, 1}, {1, 3}});
  CHECK(*phase_step_ranges(program, {3, 5}, {2, 4}) == std::vector<StepRange>{{3, 4}, {4, 5}});

  // Phases without steps get empty ranges where their steps would be, also at the ends.
  const auto gapped = program_of_phases({0, 2});
  CHECK(*phase_step_ranges(gapped, {0, 2}, {0, 3}) ==
        std::vector<StepRange>{{0, 1}, {1, 1}, {1, 2}});
  CHECK(*phase_step_ranges(gapped, {0, 2}, {0, 5}) ==
        std::vector<StepRange>{{0, 1}, {1, 1}, {1, 2}, {2, 2}, {2, 2}});

  // An empty phase range splits only an empty step range.
  CHECK(phase_step_ranges(program, {2, 2}, {4, 4})->empty());
  CHECK(phase_step_ranges(program, {2, 3}, {4, 4}).error().message == NOT_ORDERED);
}

TEST_CASE("phase_step_ranges fails when a step is left unclaimed by its phase") {
  // Phase 1 claims nothing at the step of phase 2, phase 2 claims that step,
  // and the step of phase 1 is left over.
  const auto program = program_of_phases({0, 2, 1});
  REQUIRE(*phase_range_to_step_range(program, {0, 3}) == StepRange{0, 3});
  CHECK(phase_step_ranges(program, {0, 3}, {0, 3}).error().message == NOT_ORDERED);

  // A step range reaching past the phase range's steps is left over too.
  CHECK(phase_step_ranges(program_of_phases({0, 1, 1, 2, 3}), {0, 4}, {0, 2}).error().message ==
        NOT_ORDERED);
}

TEST_CASE("phase_step_ranges refuses inputs that no planner produces without reading past them") {
  const auto program = program_of_phases({0, 1});
  const auto past_end = phase_step_ranges(program, {0, 3}, {0, 2});
  REQUIRE_FALSE(past_end.has_value());
  CHECK(past_end.error().message ==
        "internal error: entered unreachable code: step range ends at 3 past the 2 steps of the program");

  // A phase range no u32 counts would only exhaust memory.
  const auto huge = phase_step_ranges(program, {0, 2}, {0, std::numeric_limits<std::uint64_t>::max()});
  REQUIRE_FALSE(huge.has_value());
  CHECK(huge.error().message == "out of range integral type conversion attempted");
}

TEST_CASE("phase_step_ranges bounds its result by the program, not by the phase numbers") {
  // Two steps: up to 2 * 2 + 1 phases split; one more is refused before any
  // range is built, however far the phase numbers reach.
  const auto program = program_of_phases({0, 2});
  CHECK(max_phases_over_steps(2) == 5);
  CHECK(phase_step_ranges(program, {0, 2}, {0, 5})->size() == 5);
  const std::string too_long = "static template phase range of 6 phases is longer than the 2 steps of the tile program allow";
  CHECK(phase_step_ranges(program, {0, 2}, {0, 6}).error().message == too_long);
  const auto wide = phase_step_ranges(program, {0, 2}, {0, std::uint64_t{1} << 31});
  REQUIRE_FALSE(wide.has_value());
  CHECK(wide.error().message ==
        "static template phase range of 2147483648 phases is longer than the 2 steps of the tile program allow");
}
