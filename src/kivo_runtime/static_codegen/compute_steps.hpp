// Turns the kernel call at one position of a compute phase, across all
// instances of a static template, into one shared compute step whose
// differing operands, kernel and presence are read from the records.
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"

namespace kivo_runtime::static_codegen {

/// One instance's kernel calls of a compute phase, in step order.
using InstanceCalls = std::vector<std::reference_wrapper<const kivo_compiler::LoweredComputeCommand>>;

/// Input addresses every template compute call takes.
inline constexpr std::size_t TEMPLATE_COMPUTE_INPUTS = 2;
/// Most arguments a template compute call takes.
inline constexpr std::size_t TEMPLATE_COMPUTE_MAX_ARGUMENTS = 5;

/// Returns the compute step for call `command_index` of `commands` (one list
/// per instance), interning its condition, kernel and operands in `records`
/// in that order. Fails with "template {} changes compute ABI in phase {}
/// call {}" when the calls disagree in their numbers of input addresses or
/// arguments, with "template {} has unsupported compute ABI in phase {} call
/// {}" when the first call has other than 2 input addresses or more than 5
/// arguments, with the record table's message when it is full, and with an
/// internal error when no instance has a call at `command_index`.
[[nodiscard]] kivo::Result<StaticTemplateStep::Compute> plan_template_compute_step(
    std::span<const InstanceCalls> commands, std::size_t command_index, TemplateRecords& records,
    std::string_view template_name, std::size_t relative_phase);

/// Returns the same step as the overload above, for calls held as one list
/// of commands per instance.
[[nodiscard]] kivo::Result<StaticTemplateStep::Compute> plan_template_compute_step(
    std::span<const std::vector<kivo_compiler::LoweredComputeCommand>> commands, std::size_t command_index,
    TemplateRecords& records, std::string_view template_name, std::size_t relative_phase);

}  // namespace kivo_runtime::static_codegen
