/*
 * Plans one shared compute step from the kernel calls that a template's instances make at the same
 * position of a phase. Both public overloads reduce their call lists to one pointer per instance,
 * null where the call is absent, and hand these to a common planner. That planner checks that the
 * calls are compatible, then passes one column of words at a time, with one word per instance, to
 * the caller's record table. The table decides how each column is represented, and the step stores
 * the answers. Interning changes the table, so the order in which columns are offered decides
 * their record slots.
 */
#include "kivo_runtime/static_codegen/compute_steps.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace kivo_runtime::static_codegen {
namespace {

using kivo_compiler::LoweredComputeCommand;
using Word = StaticTemplateRecordWord;

// The operand words of a call in compute ABI order: the output address, the
// input addresses, then the arguments.
std::vector<std::uint32_t> operand_words(const LoweredComputeCommand& call) {
  // The index of a word here is also its operand position in the step: a call with two inputs and
  // five arguments gives 1 + 2 + 5 = 8 words.
  std::vector<std::uint32_t> words;
  words.reserve(1 + call.input_addresses.size() + call.arguments.size());
  words.push_back(call.output_address);
  words.insert(words.end(), call.input_addresses.begin(), call.input_addresses.end());
  words.insert(words.end(), call.arguments.begin(), call.arguments.end());
  return words;
}

// The call of each instance at `command_index`; absent where its list is too short.
template <class Instances>
std::vector<const LoweredComputeCommand*> calls_at(const Instances& commands, std::size_t command_index) {
  std::vector<const LoweredComputeCommand*> calls;
  calls.reserve(commands.size());
  for (const auto& instance : commands) {
    if (command_index >= instance.size()) {
      calls.push_back(nullptr);
    } else {
      // Binding to a reference first unwraps a reference_wrapper, so the pointer is to the command
      // itself for both kinds of list. It is valid only while the caller's commands live.
      const LoweredComputeCommand& call = instance[command_index];
      calls.push_back(&call);
    }
  }
  return calls;
}

kivo::Result<StaticTemplateStep::Compute> plan_from_calls(const std::vector<const LoweredComputeCommand*>& calls,
                                                          std::size_t command_index, TemplateRecords& records,
                                                          std::string_view template_name,
                                                          std::size_t relative_phase) {
  // The first present call stands for the whole step: its name becomes the operation, and the
  // others are compared with it. For {null, A, B} the reference is A.
  const auto reference = std::find_if(calls.begin(), calls.end(), [](const auto* call) { return call != nullptr; });
  if (reference == calls.end()) {
    return kivo::fail("internal error: entered unreachable code: template {} has no call {} in phase {}",
                      template_name, command_index, relative_phase);
  }
  const LoweredComputeCommand& first = **reference;

  // Equal counts also keep the operand loop in bounds, since it indexes each instance's words by
  // the reference's length. This check and the next come before any interning, so a refused call
  // adds nothing to the records.
  const bool abi_changes = std::any_of(calls.begin(), calls.end(), [&first](const auto* call) {
    return call != nullptr && (call->input_addresses.size() != first.input_addresses.size() ||
                               call->arguments.size() != first.arguments.size());
  });
  if (abi_changes) {
    return kivo::fail("template {} changes compute ABI in phase {} call {}", template_name, relative_phase,
                      command_index);
  }
  // Checking the reference is enough here, because all present calls are now known to have its
  // counts.
  if (first.input_addresses.size() != TEMPLATE_COMPUTE_INPUTS ||
      first.arguments.size() > TEMPLATE_COMPUTE_MAX_ARGUMENTS) {
    return kivo::fail("template {} has unsupported compute ABI in phase {} call {}", template_name,
                      relative_phase, command_index);
  }

  StaticTemplateStep::Compute step;
  step.operation = first.specialization.operation;

  // One missing call makes the step conditional. With calls {A, null} the presence column is {1,
  // 0}; when every instance makes the call, the condition stays empty and no column is used.
  const bool conditional = std::find(calls.begin(), calls.end(), nullptr) != calls.end();
  if (conditional) {
    std::vector<std::uint32_t> present;
    present.reserve(calls.size());
    for (const auto* call : calls) present.push_back(call != nullptr ? 1 : 0);
    KIVO_TRY(step.condition, records.values(std::move(present)));
  }

  // Only the operation name selects a kernel; calls that differ in other specialization fields
  // still share one.
  const bool dynamic_kernel = std::any_of(calls.begin(), calls.end(), [&first](const auto* call) {
    return call != nullptr && call->specialization.operation != first.specialization.operation;
  });
  if (dynamic_kernel) {
    std::vector<Word> kernels;
    kernels.reserve(calls.size());
    // Kernels are symbols, not numbers, so they go through words() instead of values(). An absent
    // call has no symbol to give and fills its place with 0; its presence word is 0 as well.
    for (const auto* call : calls) {
      kernels.push_back(call != nullptr ? Word{Word::Symbol{"orbel_" + call->specialization.operation}}
                                        : Word{Word::Value{0}});
    }
    KIVO_TRY(step.kernel, records.words(std::move(kernels)));
  }

  // An instance without the call borrows the reference call's operands, so a
  // uniform operand stays uniform.
  const std::vector<std::uint32_t> reference_words = operand_words(first);
  // For example, if only the first of two instances passes 0x58000, the column becomes {0x58000,
  // 0x58000} rather than needing a differing word for the instance that skips the call.
  std::vector<std::vector<std::uint32_t>> instance_words;
  instance_words.reserve(calls.size());
  for (const auto* call : calls) {
    instance_words.push_back(call != nullptr ? operand_words(*call) : reference_words);
  }
  step.operands.reserve(reference_words.size());
  // Transposes the per-instance word lists into one column per operand. If the table refuses a
  // column, the error is returned at once and columns interned earlier for this step stay in the
  // table.
  for (std::size_t position = 0; position < reference_words.size(); ++position) {
    std::vector<std::uint32_t> column;
    column.reserve(calls.size());
    for (const auto& words : instance_words) column.push_back(words[position]);
    KIVO_TRY(auto operand, records.values(std::move(column)));
    step.operands.push_back(operand);
  }
  return step;
}

}  // namespace

kivo::Result<StaticTemplateStep::Compute> plan_template_compute_step(std::span<const InstanceCalls> commands,
                                                                     std::size_t command_index,
                                                                     TemplateRecords& records,
                                                                     std::string_view template_name,
                                                                     std::size_t relative_phase) {
  return plan_from_calls(calls_at(commands, command_index), command_index, records, template_name, relative_phase);
}

kivo::Result<StaticTemplateStep::Compute> plan_template_compute_step(
    std::span<const std::vector<kivo_compiler::LoweredComputeCommand>> commands, std::size_t command_index,
    TemplateRecords& records, std::string_view template_name, std::size_t relative_phase) {
  return plan_from_calls(calls_at(commands, command_index), command_index, records, template_name, relative_phase);
}

}  // namespace kivo_runtime::static_codegen
