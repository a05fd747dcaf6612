/*
 * Plans static templates for the regions of a lowered tile program, where each region names
 * several instances of the same run of phases. The caller's exchange data is first attached to
 * step indexes; each region's instances are then mapped to steps, split by phase, and planned one
 * relative phase at a time across all instances together. The records gathered on the way are laid
 * out in storage once the region's last phase is planned. Two values pass from region to region:
 * the end of the last planned step, which forces regions into program order, and the storage
 * cursor. The first failure ends the planning.
 */
#include "kivo_runtime/static_codegen/planner.hpp"

#include <algorithm>
#include <string>
#include <utility>

#include "kivo_runtime/static_codegen/compute_steps.hpp"
#include "kivo_runtime/static_codegen/exchange_steps.hpp"
#include "kivo_runtime/static_codegen/phase_ranges.hpp"
#include "kivo_runtime/static_codegen/record_storage.hpp"

namespace kivo_runtime::static_codegen {
namespace {

using kivo_compiler::LoweredTileProgram;
using kivo_compiler::LoweredTileStep;

// The caller's exchange plan data, attached to the indexes of the exchange
// steps it belongs to; absent for every other step.
struct StepPlanData {
  // All three vectors have one entry per program step, so a step index found anywhere in planning
  // reads them directly.
  std::vector<std::optional<std::uint32_t>> plan_by_step;
  std::vector<PlanRowView> row_by_step;
  std::vector<std::optional<StaticPlanPatch>> patch_by_step;
};

// Walks the program once and gives the n-th exchange step the n-th entry of each list. For steps
// compute, exchange, idle, exchange, two addresses land at indexes 1 and 3. The lists are matched
// independently and may be shorter than the number of exchanges, but not longer.
kivo::Result<StepPlanData> attach_plan_data(const LoweredTileProgram& program,
                                            std::span<const std::uint32_t> plan_addresses,
                                            std::span<const std::vector<std::uint32_t>> plan_rows,
                                            std::span<const std::optional<StaticPlanPatch>> plan_patches) {
  const std::size_t steps = program.steps.size();
  StepPlanData data{std::vector<std::optional<std::uint32_t>>(steps), std::vector<PlanRowView>(steps),
                    std::vector<std::optional<StaticPlanPatch>>(steps)};
  std::size_t exchange = 0;
  for (std::size_t index = 0; index < steps; ++index) {
    if (!std::holds_alternative<LoweredTileStep::Exchange>(program.steps[index].kind)) continue;
    // A list that runs out leaves the remaining exchange steps with their empty entries; this is
    // no error here.
    if (exchange < plan_addresses.size()) data.plan_by_step[index] = plan_addresses[exchange];
    if (exchange < plan_rows.size()) data.row_by_step[index] = std::span<const std::uint32_t>(plan_rows[exchange]);
    if (exchange < plan_patches.size()) data.patch_by_step[index] = plan_patches[exchange];
    ++exchange;
  }
  // `exchange` now counts all exchange steps of the program, so a longer list holds an entry that
  // belongs to no step.
  if (plan_addresses.size() > exchange) return kivo::fail("unused exchange plan while planning static templates");
  if (plan_rows.size() > exchange) return kivo::fail("unused exchange plan row while planning static templates");
  if (plan_patches.size() > exchange) {
    return kivo::fail("unused exchange plan patch while planning static templates");
  }
  return data;
}

// Maps every instance to its steps and checks that the instances follow one
// another, back to back, from `previous_end` on.
kivo::Result<std::vector<StepRange>> instance_step_ranges(const LoweredTileProgram& program,
                                                         const StaticTemplateRegion& region,
                                                         std::size_t previous_end) {
  std::vector<StepRange> ranges;
  ranges.reserve(region.phase_instances.size());
  for (const PhaseRange phases : region.phase_instances) {
    KIVO_TRY(const StepRange range, phase_range_to_step_range(program, phases));
    ranges.push_back(range);
  }
  // Reading front() relies on the caller having checked the instance count. Steps may lie between
  // the previous region and the first instance, but none between instances: with previous_end 3,
  // {4, 6} and {6, 8} pass, while {4, 6} and {7, 9} fail.
  bool ordered = ranges.front().start >= previous_end;
  for (std::size_t instance = 1; instance < ranges.size(); ++instance) {
    ordered = ordered && ranges[instance - 1].end == ranges[instance].start;
  }
  if (!ordered) return kivo::fail("template {} instances must be ordered, contiguous, and non-overlapping", region.name);
  return ranges;
}

// A reversed range counts as zero phases instead of wrapping around.
std::uint64_t phase_count(PhaseRange phases) { return phases.end > phases.start ? phases.end - phases.start : 0; }

// Both flags start true and are only ever cleared. Once one instance holds an exchange step and
// another a compute or idle step, both are false and the phase is mixed.
struct PhaseKinds {
  bool all_exchange = true;
  bool all_compute = true;
};

PhaseKinds phase_kinds(const LoweredTileProgram& program, std::span<const StepRange> phase_steps) {
  PhaseKinds kinds;
  for (const StepRange range : phase_steps) {
    // A phase without steps counts as compute, not exchange. If it is empty in every instance it
    // therefore plans as idle; if another instance exchanges in it, the phase is rejected as
    // mixed.
    if (range.length() == 0) kinds.all_exchange = false;
    for (std::size_t index = range.start; index < range.end; ++index) {
      const bool exchange = std::holds_alternative<LoweredTileStep::Exchange>(program.steps[index].kind);
      kinds.all_exchange = kinds.all_exchange && exchange;
      kinds.all_compute = kinds.all_compute && !exchange;
    }
  }
  return kinds;
}

// Plans one relative phase of a template, appending its steps to `steps`.
kivo::Result<void> plan_relative_phase(const LoweredTileProgram& program, const StepPlanData& data,
                                       const StaticTemplateRegion& region, std::size_t relative_phase,
                                       std::span<const StepRange> phase_steps, TemplateRecords& records,
                                       std::vector<StaticTemplateStep>& steps) {
  const PhaseKinds kinds = phase_kinds(program, phase_steps);
  if (kinds.all_exchange) {
    const std::size_t epochs = phase_steps.front().length();
    // Equal lengths are required because the loop below adds the epoch to each instance's start; a
    // shorter instance would run into steps of its next phase.
    const bool same_epochs = std::all_of(phase_steps.begin(), phase_steps.end(),
                                         [epochs](const StepRange range) { return range.length() == epochs; });
    if (!same_epochs) {
      return kivo::fail("template {} changes exchange epoch count in phase {}", region.name, relative_phase);
    }
    std::vector<std::size_t> step_indexes(phase_steps.size());
    for (std::size_t epoch = 0; epoch < epochs; ++epoch) {
      for (std::size_t instance = 0; instance < phase_steps.size(); ++instance) {
        // Lines up the same epoch in every instance: for ranges {0, 2} and {5, 7}, epoch 1 gives
        // steps 1 and 6.
        step_indexes[instance] = phase_steps[instance].start + epoch;
      }
      KIVO_TRY(auto step, plan_template_exchange_step(program, step_indexes, data.plan_by_step, data.row_by_step,
                                                      data.patch_by_step, records));
      steps.push_back(StaticTemplateStep{std::move(step)});
    }
    return {};
  }
  if (kinds.all_compute) {
    // Holds references into `program` rather than copies of the commands, so the program must stay
    // unchanged while these lists are in use.
    std::vector<InstanceCalls> calls(phase_steps.size());
    std::size_t call_count = 0;
    for (std::size_t instance = 0; instance < phase_steps.size(); ++instance) {
      for (std::size_t index = phase_steps[instance].start; index < phase_steps[instance].end; ++index) {
        // Idle steps add no call, so the lists may differ in length. With 2 calls in one instance
        // and 1 in another, call_count is 2 and the second call is planned although one instance
        // lacks it.
        if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&program.steps[index].kind)) {
          calls[instance].push_back(std::cref(compute->command));
        }
      }
      call_count = std::max(call_count, calls[instance].size());
    }
    // Without a call in any instance, one idle step stands for the phase, so every relative phase
    // still yields a template step.
    if (call_count == 0) steps.push_back(StaticTemplateStep{StaticTemplateStep::Idle{}});
    for (std::size_t call = 0; call < call_count; ++call) {
      KIVO_TRY(auto step, plan_template_compute_step(calls, call, records, region.name, relative_phase));
      steps.push_back(StaticTemplateStep{std::move(step)});
    }
    return {};
  }
  return kivo::fail("template {} changes phase kind in phase {}", region.name, relative_phase);
}

kivo::Result<StaticTemplatePlan> plan_region(const LoweredTileProgram& program, const StepPlanData& data,
                                             const StaticTemplateRegion& region, std::size_t& previous_end,
                                             std::uint32_t& cursor) {
  const auto& instances = region.phase_instances;
  // Must come first: instance_step_ranges reads the first range, and the bound below divides by
  // the instance count.
  if (instances.size() < 2) return kivo::fail("template {} requires at least two instances", region.name);
  KIVO_TRY(std::vector<StepRange> instance_steps, instance_step_ranges(program, region, previous_end));

  const std::uint64_t phases = phase_count(instances.front());
  const bool same_phases = std::all_of(instances.begin(), instances.end(),
                                       [phases](const PhaseRange range) { return phase_count(range) == phases; });
  // Ruling out zero also keeps `phases - 1` below from wrapping.
  if (phases == 0 || !same_phases) return kivo::fail("template {} instances have different phase counts", region.name);
  // The plan holds a range per phase of every instance and a template step
  // per relative phase, so the phase count must follow from the program, not
  // from the phase numbers of the region. A compiled program has a step in
  // every phase, and its instances do not share steps, so together they hold
  // no more phases than the program has steps. Refuse beyond twice that plus
  // one phase per instance (the bound of max_phases_over_steps, spread over
  // the instances): planning stays linear in the size of its input.
  const std::size_t program_steps = program.steps.size();
  // Dividing avoids the overflow that multiplying phases by instances could cause. With 8 steps
  // and 4 instances the bound is 17 / 4 = 4, so 5 phases pass and 6 are refused.
  if (phases - 1 > max_phases_over_steps(program_steps) / instances.size()) {
    return kivo::fail("template {} has {} instances of {} phases, more than the {} steps of the tile program allow",
                      region.name, instances.size(), phases, program_steps);
  }

  // Indexed by instance, then by relative phase. The planning loop below reads it the other way
  // round, collecting one phase from all instances into `phase_steps`.
  std::vector<std::vector<StepRange>> instance_phase_steps;
  instance_phase_steps.reserve(instances.size());
  for (std::size_t instance = 0; instance < instances.size(); ++instance) {
    KIVO_TRY(auto ranges, phase_step_ranges(program, instance_steps[instance], instances[instance]));
    instance_phase_steps.push_back(std::move(ranges));
  }

  // One set of records serves all phases of the region, so steps planned later add to what earlier
  // ones recorded.
  TemplateRecords records(instances.size());
  std::vector<StaticTemplateStep> steps;
  std::vector<StepRange> phase_steps(instances.size());
  // Every instance has exactly `phases` ranges, so the relative phase indexes them all.
  for (std::size_t relative_phase = 0; relative_phase < instance_phase_steps.front().size(); ++relative_phase) {
    for (std::size_t instance = 0; instance < instances.size(); ++instance) {
      phase_steps[instance] = instance_phase_steps[instance][relative_phase];
    }
    KIVO_TRY_VOID(plan_relative_phase(program, data, region, relative_phase, phase_steps, records, steps));
  }
  // Has to be read before instance_steps is moved into the plan.
  previous_end = instance_steps.back().end;

  // Runs after the last phase because the layout needs the complete rows. The returned cursor is
  // where the next region's storage continues.
  KIVO_TRY(TemplateStorage storage, plan_template_storage(records.rows, cursor));
  cursor = storage.cursor;

  StaticTemplatePlan plan;
  plan.name = region.name;
  plan.instance_steps = std::move(instance_steps);
  // Every instance gets the same primary address, and likewise the same secondary address below;
  // what differs between instances is carried by the patches.
  plan.record_addresses.assign(instances.size(), storage.primary_address);
  plan.record_secondary_addresses.assign(instances.size(), storage.secondary_address);
  plan.record_split = storage.record_split;
  plan.records = std::move(records.rows);
  plan.patch_addresses = std::move(storage.patch_addresses);
  plan.patches = std::move(storage.patches);
  plan.shared_address = 0;
  plan.shared = std::move(records.shared);
  plan.steps = std::move(steps);
  return plan;
}

}  // namespace

kivo::Result<StaticTemplatePlans> plan_static_templates(const LoweredTileProgram& program,
                                                        std::span<const std::uint32_t> plan_addresses,
                                                        std::span<const std::vector<std::uint32_t>> plan_rows,
                                                        std::span<const std::optional<StaticPlanPatch>> plan_patches,
                                                        std::span<const StaticTemplateRegion> regions,
                                                        std::uint32_t cursor) {
  // Matching covers the whole program, so exchanges outside every region also use up list entries.
  // It also runs when there are no regions, so surplus entries still fail.
  KIVO_TRY(const StepPlanData data, attach_plan_data(program, plan_addresses, plan_rows, plan_patches));
  StaticTemplatePlans planned;
  planned.plans.reserve(regions.size());
  // Starting at 0 lets the first region begin at any step.
  std::size_t previous_end = 0;
  for (const auto& region : regions) {
    KIVO_TRY(auto plan, plan_region(program, data, region, previous_end, cursor));
    planned.plans.push_back(std::move(plan));
  }
  // `cursor` is this function's own copy, advanced by each region, so the caller learns the final
  // position only from here. Without regions it comes back unchanged.
  planned.cursor = cursor;
  return planned;
}

}  // namespace kivo_runtime::static_codegen
