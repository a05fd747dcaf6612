// Which profiled steps meet at a rendezvous: a synchronisation step whose
// "active" entry says the tile takes part in its exchange epoch. The tiles
// whose steps meet in one (phase, epoch) wait for the last of them; every
// other step runs on its own. The example run, the replay and the waiting
// all read the rule from here.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "kivo_records/report_columns.hpp"
#include "kivo_runtime/profile_step_descriptors.hpp"

namespace kivo_records {

/// The value of the first metadata entry of `row` named `name`, or "" when
/// it has none.
[[nodiscard]] inline std::string_view metadata_value(const StepDescriptions& table, const StepRow& row,
                                                     std::string_view name) {
  for (const auto& entry : table.annotations[row.metadata]) {
    if (table.text(entry.name) == name) return table.text(entry.value);
  }
  return {};
}

/// Whether step `row` is a tile's arrival at the rendezvous of its phase and
/// epoch: a synchronisation step of a tile that takes part in the epoch.
[[nodiscard]] inline bool meets_at_rendezvous(const StepDescriptions& table, const StepRow& row) {
  return row.kind == kivo_package::ProfileStepKind::Synchronization &&
         metadata_value(table, row, kivo_runtime::ACTIVE_ENTRY) == kivo_runtime::ACTIVE_YES;
}

/// Whether the tile that runs step `row` takes part in its exchange epoch.
[[nodiscard]] inline bool takes_part_in_epoch(const StepDescriptions& table, const StepRow& row) {
  return metadata_value(table, row, kivo_runtime::ACTIVE_ENTRY) == kivo_runtime::ACTIVE_YES;
}

/// Returns, for every step of `table`, whether its tile takes part in its
/// exchange epoch (see takes_part_in_epoch). Each text is compared once, not
/// once per step, so a table of millions of steps is quick to sort out.
[[nodiscard]] inline std::vector<bool> steps_taking_part(const StepDescriptions& table) {
  std::vector<std::uint8_t> role(table.texts.size(), 0);
  constexpr std::uint8_t NAME = 1;
  constexpr std::uint8_t YES = 2;
  for (std::size_t t = 0; t < table.texts.size(); ++t) {
    if (table.texts[t] == kivo_runtime::ACTIVE_ENTRY) role[t] |= NAME;
    if (table.texts[t] == kivo_runtime::ACTIVE_YES) role[t] |= YES;
  }
  std::vector<bool> part(table.steps.size(), false);
  for (std::size_t s = 0; s < table.steps.size(); ++s) {
    // The first entry of that name decides, as metadata_value reads it.
    for (const auto& entry : table.annotations[table.steps[s].metadata]) {
      if ((role[entry.name] & NAME) == 0) continue;
      part[s] = (role[entry.value] & YES) != 0;
      break;
    }
  }
  return part;
}

/// Returns, for every step of `table`, whether it is an arrival at a
/// rendezvous (see meets_at_rendezvous).
[[nodiscard]] inline std::vector<bool> rendezvous_steps(const StepDescriptions& table) {
  std::vector<bool> meets = steps_taking_part(table);
  for (std::size_t s = 0; s < table.steps.size(); ++s) {
    if (table.steps[s].kind != kivo_package::ProfileStepKind::Synchronization) meets[s] = false;
  }
  return meets;
}

/// The rendezvous key of a step: its phase in the high half, its epoch in
/// the low, so that keys order as (phase, epoch).
[[nodiscard]] constexpr std::uint64_t rendezvous_key(const StepRow& row) noexcept {
  return std::uint64_t{row.phase} << 32U | row.epoch;
}

}  // namespace kivo_records
