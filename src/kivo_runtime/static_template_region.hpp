// What a caller asks the static template planner to template: named
// repetitions of one tile program, each a range of global phase numbers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kivo_runtime {

/// A half-open range [start, end) of phase numbers; empty when start >= end.
struct PhaseRange {
  std::uint64_t start = 0;
  std::uint64_t end = 0;

  friend bool operator==(const PhaseRange&, const PhaseRange&) = default;
};

/// The repetitions of one piece of work in a tile program.
struct StaticTemplateRegion {
  /// The template's name; the planner's messages about the region name it.
  std::string name;
  /// One phase range per instance, in instance order.
  std::vector<PhaseRange> phase_instances;

  friend bool operator==(const StaticTemplateRegion&, const StaticTemplateRegion&) = default;
};

}  // namespace kivo_runtime
