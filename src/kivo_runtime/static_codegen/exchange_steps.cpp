/*
 * Gathers one number per instance, in the order of `step_indexes`, for each quantity that may
 * differ, and hands each such column to `records`, which answers with the value the shared step
 * keeps. A first pass checks the indexes and reads the activities, so the later passes index the
 * per-step spans directly. Sender patches, plan words, plan addresses and activities then follow
 * in that order, and because interning appends as it goes, moving a pass changes the record
 * layout.
 */
#include "kivo_runtime/static_codegen/exchange_steps.hpp"

#include <algorithm>
#include <vector>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"

namespace kivo_runtime::static_codegen {
namespace {

using kivo_compiler::LoweredTileStep;

// An epoch is idle when its row starts with the `sans` word of selector 0;
// an empty row counts as active.
bool is_active(const LoweredTileStep::Exchange& step) {
  const auto words = step.words();
  return words.empty() || words.front() != kivo_exchange::SANS_BASE;
}

}  // namespace

kivo::Result<StaticTemplateStep::Exchange> plan_template_exchange_step(
    const kivo_compiler::LoweredTileProgram& program, std::span<const std::size_t> step_indexes,
    std::span<const std::optional<std::uint32_t>> plan_by_step, std::span<const PlanRowView> row_by_step,
    std::span<const std::optional<StaticPlanPatch>> patch_by_step, TemplateRecords& records) {
  const std::size_t instances = step_indexes.size();
  if (instances == 0) {
    return kivo::fail("internal error: entered unreachable code: template exchange step without instances");
  }

  // Filled during validation but interned last, so the activity column comes after the plan
  // address.
  std::vector<std::uint32_t> activity;
  activity.reserve(instances);
  // Nothing is interned in this loop, so a bad index leaves `records` as it was.
  for (const std::size_t index : step_indexes) {
    if (index >= program.steps.size() || index >= plan_by_step.size() || index >= row_by_step.size() ||
        index >= patch_by_step.size()) {
      return kivo::fail("internal error: entered unreachable code: template exchange step {} is out of range",
                        index);
    }
    const auto* exchange = std::get_if<LoweredTileStep::Exchange>(&program.steps[index].kind);
    if (exchange == nullptr) {
      return kivo::fail("internal error: entered unreachable code: template exchange step {} is not an exchange",
                        index);
    }
    activity.push_back(is_active(*exchange) ? 1 : 0);
  }

  std::vector<const StaticPlanPatch*> patches;
  std::optional<std::uint16_t> sender_word_offset;
  patches.reserve(instances);
  for (const std::size_t index : step_indexes) {
    // Taken by reference because `patches` keeps a pointer into `patch_by_step`; a local copy
    // would dangle after the iteration.
    const auto& patch = patch_by_step[index];
    patches.push_back(patch ? &*patch : nullptr);
    if (patch && !sender_word_offset) sender_word_offset = patch->word_offset;
  }
  std::optional<TemplateValue> sender_address;
  std::optional<TemplateValue> sender_instruction;
  if (sender_word_offset) {
    const std::uint16_t offset = *sender_word_offset;
    // Unpatched instances don't count as different: offsets 1, none, 1 share one offset, while 1,
    // 2, none need an address per instance.
    const bool dynamic_offset = std::any_of(patches.begin(), patches.end(), [offset](const auto* patch) {
      return patch != nullptr && patch->word_offset != offset;
    });
    if (dynamic_offset) {
      std::vector<std::uint32_t> addresses;
      addresses.reserve(instances);
      for (const auto* patch : patches) addresses.push_back(patch != nullptr ? patch->word_address : 0);
      KIVO_TRY(sender_address, records.values(std::move(addresses)));
    }
    std::vector<std::uint32_t> instructions;
    instructions.reserve(instances);
    // An unpatched instance contributes 0, which keeps the column at one entry per instance.
    for (const auto* patch : patches) instructions.push_back(patch != nullptr ? patch->instruction : 0);
    KIVO_TRY(sender_instruction, records.values(std::move(instructions)));
  }

  std::vector<std::span<const std::uint32_t>> rows;
  rows.reserve(instances);
  std::size_t word_count = 0;
  for (const std::size_t index : step_indexes) {
    const PlanRowView& row = row_by_step[index];
    if (!row) return kivo::fail("template exchange has no normalized row");
    rows.push_back(*row);
    // The longest row sets the number of columns to compare.
    word_count = std::max(word_count, row->size());
  }
  std::vector<std::pair<std::uint16_t, TemplateValue>> plan_words;
  std::vector<std::uint32_t> column(instances);
  for (std::size_t word = 0; word < word_count; ++word) {
    for (std::size_t instance = 0; instance < instances; ++instance) {
      // A shorter row reads as padded with zeros: {5} against {5, 7} gives the column {0, 7} at
      // word 1, while {5} against {5, 0} shows no difference.
      column[instance] = word < rows[instance].size() ? rows[instance][word] : 0;
    }
    // No unequal neighbours means the column is uniform, which holds for a single instance too, so
    // such words are left out of the step.
    if (std::adjacent_find(column.begin(), column.end(), std::not_equal_to<>()) == column.end()) continue;
    // Narrowed only after uniform words are skipped, so rows may run past 65536 words as long as
    // they agree there.
    KIVO_TRY(const std::uint16_t position, kivo::narrow<std::uint16_t>(word));
    // Not moved, since the next word refills the same buffer.
    KIVO_TRY(const TemplateValue value, records.values(column));
    plan_words.emplace_back(position, value);
  }

  std::vector<std::uint32_t> addresses;
  addresses.reserve(instances);
  for (const std::size_t index : step_indexes) {
    const auto& address = plan_by_step[index];
    if (!address) return kivo::fail("template exchange has no plan address");
    addresses.push_back(*address);
  }
  KIVO_TRY(const TemplateValue plan_address, records.values(std::move(addresses)));
  KIVO_TRY(const TemplateValue active, records.values(std::move(activity)));
  return StaticTemplateStep::Exchange{sender_word_offset, sender_address, sender_instruction,
                                      std::move(plan_words), plan_address, active};
}

}  // namespace kivo_runtime::static_codegen
