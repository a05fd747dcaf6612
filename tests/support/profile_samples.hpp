// Profile report samples for the tests of the reports and of the commands
// that read them.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "kivo_package/profile_report.hpp"

namespace kivo_testing {

/// Returns a sample of the step `operation` in `phase`, from cycle `start` to
/// `end`, annotated layer=3; a compute step runs the kernel add_f16.
inline kivo_package::CycleSample profile_sample(
    std::uint32_t phase, std::string operation, std::uint32_t start, std::uint32_t end,
    kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Compute) {
  kivo_package::ProfileStep step;
  step.phase = phase;
  step.operation = std::move(operation);
  step.kind = kind;
  step.kernel = kind == kivo_package::ProfileStepKind::Compute ? "add_f16" : "";
  step.metadata = {{"layer", "3"}};
  return kivo_package::CycleSample{step, start, end};
}

}  // namespace kivo_testing
