/*
 * Finds readable names for the allocations of a tile, trying the most telling source first. Names
 * bound by the caller win, then a known output or producing command, then the command that reads a
 * staging buffer, and last the tensor number with its kind of storage. The overload taking a graph
 * looks up output names and the reader itself, then hands over to the one that only formats.
 */
#include "kivo_runtime/allocation_labels.hpp"

#include <algorithm>
#include <map>
#include <variant>

#include <fmt/format.h>

namespace kivo_runtime {

namespace {

using kivo_compiler::AllocationKind;
using kivo_compiler::KernelCommand;
using kivo_compiler::Phase;

// The "label" annotation of a call, or its kernel name.
const std::string& command_label(const KernelCommand& command) {
  // The returned reference points into `command`, so it must not outlive it.
  const auto label = command.metadata.find("label");
  return label != command.metadata.end() ? label->second : command.specialization.operation;
}

}  // namespace

// Data staged in one phase is looked for in the compute commands of the next, so staging in phase
// 3 is matched with phase 4. Returns null when there is no next phase, when it does not compute or
// when nothing there reads the tensor; otherwise the pointer is into `schedule`.
const KernelCommand* staging_reader(const kivo_compiler::Schedule& schedule, std::uint64_t phase,
                                    std::uint16_t tile, kivo_compiler::TensorId tensor) {
  // Compared before adding so that `phase + 1` cannot wrap.
  if (phase >= schedule.phases.size() || phase + 1 >= schedule.phases.size()) return nullptr;
  const auto* compute = std::get_if<Phase::Compute>(&schedule.phases[phase + 1].kind);
  if (compute == nullptr) return nullptr;
  const auto reader =
      std::find_if(compute->commands.begin(), compute->commands.end(), [&](const KernelCommand& c) {
        // The tile has to match too, since commands on other tiles may read the same tensor. The
        // first match in command order gives the name.
        return c.tile == tile &&
               std::find(c.inputs.begin(), c.inputs.end(), tensor) != c.inputs.end();
      });
  return reader != compute->commands.end() ? &*reader : nullptr;
}

std::string allocation_command_name(const KernelCommand& command) {
  if (command.specialization.operation.starts_with("gemm_")) {
    const auto row = command.metadata.find("output_block_row");
    const auto column = command.metadata.find("output_block_column");
    // Both coordinates are needed; with one missing the general name below is used. Row 2 and
    // column 0 give "GEMM accumulator block (2, 0)".
    if (row != command.metadata.end() && column != command.metadata.end()) {
      return fmt::format("GEMM accumulator block ({}, {})", row->second, column->second);
    }
  }
  return fmt::format("output of {}", command_label(command));
}

std::string allocation_profile_name(const ExecutableGraph& graph,
                                    const kivo_compiler::Allocation& allocation,
                                    std::span<const std::string> binding_names,
                                    const OutputNames& output_names) {
  if (!binding_names.empty()) return fmt::format("{}", fmt::join(binding_names, ", "));
  // Looked up by tile and tensor together, so a tensor can have different names on different
  // tiles.
  const auto output = output_names.find(TileTensor{allocation.tile, allocation.tensor});
  if (output != output_names.end()) return output->second;
  const kivo_compiler::KernelCommand* reader = nullptr;
  if (const auto* staging = std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.kind)) {
    reader = staging_reader(graph.schedule, staging->phase, allocation.tile, allocation.tensor);
  }
  // Bindings are known to be empty here and no producer is given, so the other overload goes
  // straight to the kind of allocation.
  return allocation_profile_name(allocation, {}, nullptr, reader);
}

std::string allocation_profile_name(const kivo_compiler::Allocation& allocation,
                                    std::span<const std::string> binding_names,
                                    const kivo_compiler::KernelCommand* producer,
                                    const kivo_compiler::KernelCommand* staging_reader) {
  if (!binding_names.empty()) return fmt::format("{}", fmt::join(binding_names, ", "));
  // A producer outranks the kind of allocation, so even a staging buffer is then named after the
  // command that fills it.
  if (producer != nullptr) return allocation_command_name(*producer);

  if (const auto* staging = std::get_if<AllocationKind::ExchangeStaging>(&allocation.kind.kind)) {
    // `staging_reader` is the parameter here and hides the function of that name.
    if (staging_reader != nullptr) return fmt::format("input to {}", command_label(*staging_reader));
    return fmt::format("tensor {} staging for phase {}", allocation.tensor, staging->phase);
  }
  if (const auto* alias = std::get_if<AllocationKind::HomeAlias>(&allocation.kind.kind)) {
    return fmt::format("tensor {} alias of {}", allocation.tensor, alias->source);
  }
  // Whatever is neither staging nor an alias ends up here.
  return fmt::format("tensor {} home", allocation.tensor);
}

}  // namespace kivo_runtime
