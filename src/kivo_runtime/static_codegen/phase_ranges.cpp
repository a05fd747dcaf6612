#include "kivo_runtime/static_codegen/phase_ranges.hpp"

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <limits>
#include <string>

#include "kivo/checked.hpp"

namespace kivo_runtime::static_codegen {

namespace {

constexpr const char* NOT_CONTIGUOUS_MESSAGE =
    "static template phase range does not map to contiguous tile steps";

}  // namespace

std::uint64_t step_phase(const kivo_compiler::LoweredTileStep& step) noexcept { return step.phase(); }

std::uint64_t max_phases_over_steps(std::size_t steps) noexcept {
  // A program's steps fit in memory, so 2 * steps + 1 cannot wrap a u64.
  return 2 * std::uint64_t{steps} + 1;
}

kivo::Result<StepRange> phase_range_to_step_range(const kivo_compiler::LoweredTileProgram& program,
                                                  PhaseRange phases) {
  if (phases.start >= phases.end) return kivo::fail("static template phase range is empty");

  // Phases never decrease along an ordered program, so "phase below x" holds
  // for a prefix and both bounds are partition points. On a program that
  // breaks the order the searches still return positions inside the program,
  // and the scan below rejects any bound pair holding a foreign phase.
  const auto& steps = program.steps;
  const auto below = [](std::uint64_t limit) {
    return [limit](const kivo_compiler::LoweredTileStep& step) { return step_phase(step) < limit; };
  };
  const auto first = std::partition_point(steps.begin(), steps.end(), below(phases.start));
  const auto last = std::partition_point(steps.begin(), steps.end(), below(phases.end));
  if (first >= last) return kivo::fail_with(NOT_CONTIGUOUS_MESSAGE);

  const bool all_inside = std::all_of(first, last, [phases](const kivo_compiler::LoweredTileStep& step) {
    const std::uint64_t phase = step_phase(step);
    return phases.start <= phase && phase < phases.end;
  });
  if (!all_inside) return kivo::fail_with(NOT_CONTIGUOUS_MESSAGE);

  return StepRange{static_cast<std::size_t>(std::distance(steps.begin(), first)),
                   static_cast<std::size_t>(std::distance(steps.begin(), last))};
}

kivo::Result<std::vector<StepRange>> phase_step_ranges(const kivo_compiler::LoweredTileProgram& program,
                                                       StepRange steps, PhaseRange phases) {
  if (steps.end > program.steps.size()) {
    return kivo::fail(
        "internal error: entered unreachable code: step range ends at {} past the {} steps of "
        "the program",
        steps.end, program.steps.size());
  }
  // One range comes back per phase; a phase count that no u32 holds is no
  // phase range of a real schedule and would only exhaust memory.
  const std::uint64_t phase_count = phases.end > phases.start ? phases.end - phases.start : 0;
  KIVO_TRY_VOID(kivo::narrow<std::uint32_t>(phase_count));
  // The result holds one range per phase, so its size must follow from the
  // program, not from the two numbers of `phases`. In a compiled program
  // every phase of a tile holds at least one step; allowing a phase without
  // steps before every step and one after the last is far beyond that and
  // still bounds the result by the size of the program.
  if (phase_count > max_phases_over_steps(program.steps.size())) {
    return kivo::fail("static template phase range of {} phases is longer than the {} steps of the tile program allow",
                      phase_count, program.steps.size());
  }

  std::vector<StepRange> ranges;
  // Phases beyond the steps get empty ranges, so reserve no more than the
  // step range can fill; the rest grows only if the caller really asks.
  ranges.reserve(static_cast<std::size_t>(phase_count));

  std::size_t cursor = steps.start;
  for (std::uint64_t phase = phases.start; phase < phases.end; ++phase) {
    const std::size_t begin = cursor;
    while (cursor < steps.end && step_phase(program.steps[cursor]) == phase) ++cursor;
    ranges.push_back(StepRange{begin, cursor});
  }
  if (cursor != steps.end) return kivo::fail("static template steps are not ordered by phase");
  return ranges;
}

}  // namespace kivo_runtime::static_codegen
