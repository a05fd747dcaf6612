/*
 * Names the work of a step by its kernel or its masked operation text, and gives each distinct
 * work of a table one number. `work_of` makes that choice; `group_of` adds the phase and epoch to
 * it, and `number_works` applies it to a whole table, once for each text and kind.
 */
#include "kivo_analysis/step_group.hpp"

#include <map>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

namespace kivo_analysis {

namespace {

// Accepts ASCII digits only, so the result doesn't depend on the locale.
bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string masked_operation(std::string_view operation) {
  std::string masked;
  masked.reserve(operation.size());
  for (std::size_t i = 0; i < operation.size();) {
    if (!is_digit(operation[i])) {
      masked += operation[i++];
      continue;
    }
    masked += '*';
    while (i < operation.size() && is_digit(operation[i])) ++i;
  }
  return masked;
}

Work work_of(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row) {
  const std::string_view kernel = table.text(row.kernel);
  if (!kernel.empty()) return {row.kind, std::string(kernel), true};
  return {row.kind, masked_operation(table.text(row.operation)), false};
}

StepGroup group_of(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row) {
  Work work = work_of(table, row);
  return {row.phase, row.epoch, work.kind, std::move(work.name), work.kernel};
}

WorkNumbering number_works(const kivo_records::StepDescriptions& table) {
  WorkNumbering numbering;
  numbering.of_step.reserve(table.steps.size());
  std::map<Work, std::uint32_t> numbers;
  // Many steps share a kernel or an operation text: each text number is
  // looked at once, and its work found by what the text says.
  std::unordered_map<std::uint64_t, std::uint32_t> by_text;
  for (const auto& row : table.steps) {
    const bool kernel = !table.text(row.kernel).empty();
    // Bit 0 tells a kernel from an operation, the kind starts at bit 1 and the text number at bit
    // 8, so the parts stay apart while a kind is below 128. Kernel text 3 with kind value 1 gives
    // 768 + 2 + 1 = 771.
    const std::uint64_t key = std::uint64_t{kernel ? row.kernel : row.operation} << 8U |
                              static_cast<std::uint64_t>(row.kind) << 1U | (kernel ? 1U : 0U);
    const auto known = by_text.find(key);
    if (known != by_text.end()) {
      numbering.of_step.push_back(known->second);
      continue;
    }
    Work work = work_of(table, row);
    // Different texts can still be one work: operations "sync before 1" and "sync before 2" of one
    // kind both mask to "sync before *", so the second gets the first's number.
    const auto [at, added] = numbers.try_emplace(work, static_cast<std::uint32_t>(numbering.works.size()));
    if (added) numbering.works.push_back(std::move(work));
    by_text.emplace(key, at->second);
    numbering.of_step.push_back(at->second);
  }
  return numbering;
}

std::string_view kind_word(kivo_package::ProfileStepKind kind) {
  switch (kind) {
    case kivo_package::ProfileStepKind::Exchange: return "exchange";
    case kivo_package::ProfileStepKind::Compute: return "compute";
    case kivo_package::ProfileStepKind::Synchronization: return "sync";
    case kivo_package::ProfileStepKind::Idle: return "idle";
  }
  return "?";
}

std::string work_label(const Work& work) { return fmt::format("{} {}", kind_word(work.kind), work.name); }

}  // namespace kivo_analysis
