// Translation between the two views of a tile program: global phase numbers,
// in which callers describe template instances, and the flat step sequence of
// a lowered program.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_runtime/static_template_region.hpp"

namespace kivo_runtime::static_codegen {

/// A half-open range [start, end) of step indexes; empty when start >= end.
struct StepRange {
  std::size_t start = 0;
  std::size_t end = 0;

  [[nodiscard]] constexpr std::size_t length() const noexcept { return end > start ? end - start : 0; }

  friend bool operator==(const StepRange&, const StepRange&) = default;
};

/// Returns the phase number of `step`: its own phase for exchange and idle
/// steps, its command's phase for compute steps.
[[nodiscard]] std::uint64_t step_phase(const kivo_compiler::LoweredTileStep& step) noexcept;

/// Returns the most phases a phase range over a program of `steps` steps may
/// hold: one phase without steps before every step and one after the last,
/// 2 * steps + 1. A compiled program has a step in every phase, so it never
/// comes near; the bound keeps the work of a range proportional to the
/// program rather than to the phase numbers a caller passes.
[[nodiscard]] std::uint64_t max_phases_over_steps(std::size_t steps) noexcept;

/// Returns the contiguous, non-empty run of steps whose phases lie in
/// `phases`. Fails with "static template phase range is empty" or "static
/// template phase range does not map to contiguous tile steps".
[[nodiscard]] kivo::Result<StepRange> phase_range_to_step_range(
    const kivo_compiler::LoweredTileProgram& program, PhaseRange phases);

/// Splits `steps` into one consecutive step range per phase of `phases`, in
/// ascending phase order; a phase without steps gets an empty range where its
/// steps would be. Fails with "static template steps are not ordered by
/// phase" when a step of `steps` is not claimed by its phase in order, with
/// "out of range integral type conversion attempted" when `phases` holds more
/// phases than a u32 counts, with "static template phase range of {} phases
/// is longer than the {} steps of the tile program allow" when it holds more
/// than max_phases_over_steps of the program's steps (so the result never
/// outgrows the program), and with an internal error when `steps.end` lies
/// past the end of `program` (callers pass a range found for the program).
[[nodiscard]] kivo::Result<std::vector<StepRange>> phase_step_ranges(
    const kivo_compiler::LoweredTileProgram& program, StepRange steps, PhaseRange phases);

}  // namespace kivo_runtime::static_codegen
