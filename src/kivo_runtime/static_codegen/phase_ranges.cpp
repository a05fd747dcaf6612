#include "kivo_runtime/static_codegen/phase_ranges.hpp"

// Placeholder definitions; the real ones replace them.
namespace kivo_runtime::static_codegen {

std::uint64_t step_phase(const kivo_compiler::LoweredTileStep& step) noexcept {
  return std::visit(
      [](const auto& variant) -> std::uint64_t {
        if constexpr (requires { variant.command; }) {
          return variant.command.phase;
        } else {
          return variant.phase;
        }
      },
      step.kind);
}

kivo::Result<StepRange> phase_range_to_step_range(const kivo_compiler::LoweredTileProgram&,
                                                  PhaseRange) {
  return kivo::fail("not implemented yet");
}

kivo::Result<std::vector<StepRange>> phase_step_ranges(const kivo_compiler::LoweredTileProgram&,
                                                       StepRange, PhaseRange) {
  return kivo::fail("not implemented yet");
}

}  // namespace kivo_runtime::static_codegen
