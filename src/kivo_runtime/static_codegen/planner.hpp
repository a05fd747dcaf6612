// The static template planner: plans the named repetitions of one tile
// program as shared step sequences with per-instance records, and allocates
// the records' storage and patches from a tile-memory cursor.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"
#include "kivo_runtime/static_template_region.hpp"

namespace kivo_runtime::static_codegen {

/// The plans of all regions, in region order, and the cursor past their storage.
struct StaticTemplatePlans {
  std::vector<StaticTemplatePlan> plans;
  std::uint32_t cursor = 0;

  friend bool operator==(const StaticTemplatePlans&, const StaticTemplatePlans&) = default;
};

/// Returns one plan per region of `program`, lining the instances up by
/// relative phase, with the records and patches stored from `cursor`; with no
/// regions the cursor comes back unchanged. The k-th element of
/// `plan_addresses`, `plan_rows` and `plan_patches` belongs to the k-th
/// exchange step of `program`.
///
/// Fails with "unused exchange plan while planning static templates" (or its
/// "plan row" and "plan patch" forms) when a sequence outnumbers the exchange
/// steps; for a region with "template {} requires at least two instances",
/// "template {} instances must be ordered, contiguous, and non-overlapping",
/// "template {} instances have different phase counts", "template {} has {}
/// instances of {} phases, more than the {} steps of the tile program allow"
/// when the instances together would hold more than twice the program's steps
/// plus one phase each (no compiled program comes near), "template {} changes
/// phase kind in phase {}" or "template {} changes exchange epoch count in
/// phase {}"; and with the unchanged message of the phase range, exchange
/// step, compute step, record table or storage stage that fails. A failure
/// returns no plan at all.
///
/// **Example**: `KIVO_TRY(auto planned, plan_static_templates(program, addresses, rows, patches, regions, cursor));`
[[nodiscard]] kivo::Result<StaticTemplatePlans> plan_static_templates(
    const kivo_compiler::LoweredTileProgram& program, std::span<const std::uint32_t> plan_addresses,
    std::span<const std::vector<std::uint32_t>> plan_rows,
    std::span<const std::optional<StaticPlanPatch>> plan_patches, std::span<const StaticTemplateRegion> regions,
    std::uint32_t cursor);

}  // namespace kivo_runtime::static_codegen
