// Fuzzes the phase and step range translation: a found step range is
// non-empty and holds only steps of its phases; its split has one range per
// phase, consecutive from its start to its end, each holding only steps of
// its phase; neither takes work beyond the program's size.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "kivo_runtime/static_codegen/phase_ranges.hpp"

using namespace kivo_runtime::static_codegen;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  const kivo_runtime::PhaseRange phases{in.wide(), in.wide()};
  const bool arbitrary_steps = in.flag();
  const StepRange arbitrary{in.below(80), in.below(80)};
  const auto program = in.program(64);

  const auto found = phase_range_to_step_range(program, phases);
  if (found) {
    kivo_fuzz::require(found->start < found->end && found->end <= program.steps.size(), "a found range is non-empty");
    for (std::size_t index = found->start; index < found->end; ++index) {
      const std::uint64_t phase = step_phase(program.steps[index]);
      kivo_fuzz::require(phases.start <= phase && phase < phases.end, "a found range holds only its phases");
    }
  }
  const StepRange steps = arbitrary_steps || !found ? arbitrary : *found;
  const auto split = phase_step_ranges(program, steps, phases);
  if (!split) {
    kivo_fuzz::require(!split.error().message.empty(), "a failure carries a message");
    return 0;
  }
  const std::uint64_t count = phases.end > phases.start ? phases.end - phases.start : 0;
  kivo_fuzz::require(split->size() == count, "one range per phase");
  kivo_fuzz::require(count <= max_phases_over_steps(program.steps.size()), "the split stays within the bound");
  std::size_t cursor = steps.start;
  for (std::size_t index = 0; index < split->size(); ++index) {
    const StepRange range = (*split)[index];
    kivo_fuzz::require(range.start == cursor && range.start <= range.end, "ranges are consecutive");
    for (std::size_t step = range.start; step < range.end; ++step) {
      kivo_fuzz::require(step_phase(program.steps[step]) == phases.start + index, "a range holds its phase");
    }
    cursor = range.end;
  }
  kivo_fuzz::require(split->empty() ? steps.start == steps.end : cursor == steps.end, "the ranges end at the end");
  return 0;
}
