// Turns one exchange epoch, across all instances of a static template, into
// one shared exchange step: what the instances share stays in the step, what
// differs (sender patch, plan words, plan address, activity) goes to records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"

namespace kivo_runtime::static_codegen {

/// A view of one exchange step's normalized plan row, or nothing.
using PlanRowView = std::optional<std::span<const std::uint32_t>>;

/// Returns the exchange step for the steps at `step_indexes` (one per
/// instance), interning in `records`, in this order, the sender address (only
/// when the sender word offsets differ), the sender instruction, the differing
/// plan words, the plan address and the activity. Fails with "template
/// exchange has no normalized row" or "template exchange has no plan address"
/// when an instance lacks one, with "out of range integral type conversion
/// attempted" when plan words differ at index 65536 or beyond, with the record
/// table's message when it is full, and with an internal error when there are
/// no instances or an index is out of range or names a step that is not an
/// exchange step. Columns interned before a failure stay in `records`.
[[nodiscard]] kivo::Result<StaticTemplateStep::Exchange> plan_template_exchange_step(
    const kivo_compiler::LoweredTileProgram& program, std::span<const std::size_t> step_indexes,
    std::span<const std::optional<std::uint32_t>> plan_by_step, std::span<const PlanRowView> row_by_step,
    std::span<const std::optional<StaticPlanPatch>> patch_by_step, TemplateRecords& records);

}  // namespace kivo_runtime::static_codegen
