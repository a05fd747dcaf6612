// Fuzzes the static template planner on small programs with regions whose
// phase numbers may be anything: it plans every region or returns no plan at
// all, each plan has one step range per instance, back to back in program
// order, and no plan outgrows the program whatever its phase numbers.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_runtime/static_codegen/phase_ranges.hpp"
#include "kivo_runtime/static_codegen/planner.hpp"

using kivo_compiler::LoweredTileStep;
using namespace kivo_runtime::static_codegen;

// Builds regions, a small program and matching exchange tables from the input, runs the planner
// once, and checks the plans against the regions they came from. The regions are drawn before the
// program, so their phase numbers need not fit its steps. A refusal needs only a message; an
// accepted result is walked in region order, carrying the end of the last region forward.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  const std::uint32_t cursor = in.flag() ? 0x60000U + in.u8() : in.u32();
  std::vector<kivo_runtime::StaticTemplateRegion> regions(in.below(3));
  for (auto& region : regions) {
    region.name = "r";
    const std::size_t instances = in.below(5);
    // Mostly back-to-back instances of one length, sometimes anything.
    std::uint64_t start = in.wide();
    const std::uint64_t length = in.wide();
    for (std::size_t instance = 0; instance < instances; ++instance) {
      // An arbitrary instance leaves `start` alone, so the next regular one continues from the
      // last regular one. With start 10 and length 4, the regular instances are 10 to 14 and 14 to
      // 18, whatever comes between them.
      if (in.u8() % 8 == 0) {
        region.phase_instances.push_back({in.wide(), in.wide()});
      } else {
        // Unsigned addition wraps here, so large inputs can also give an instance whose end is
        // below its start.
        region.phase_instances.push_back({start, start + length});
        start += length;
      }
    }
  }
  const std::size_t plan_kind = in.u8();
  const auto program = in.program(40);

  std::vector<std::uint32_t> addresses;
  std::vector<std::vector<std::uint32_t>> rows;
  std::vector<std::optional<StaticPlanPatch>> patches;
  for (const auto& step : program.steps) {
    if (!std::holds_alternative<LoweredTileStep::Exchange>(step.kind)) continue;
    // Counts exchanges, not steps: addresses, rows and patches are all indexed by the exchange's
    // position among the exchanges.
    const auto index = static_cast<std::uint32_t>(addresses.size());
    // The low bits of `plan_kind` choose the variations: bit 0 separates the addresses, bit 1
    // varies the rows, bit 2 adds patches. With 5, the third exchange gets address 0x52040, row
    // {1, 2} and a patch at 0x5200C.
    addresses.push_back(0x52000U + 0x20U * (plan_kind % 2 == 0 ? 0U : index));
    rows.push_back({1, plan_kind % 4 < 2 ? 2U : index});
    if (plan_kind % 8 >= 4) patches.push_back(StaticPlanPatch{0x52004U + index * 4, static_cast<std::uint16_t>(index % 3), 0x40C00001U});
  }
  // One address too many, so that the list no longer matches the exchanges or the rows.
  if (plan_kind % 16 == 15) addresses.push_back(0);

  const auto planned = plan_static_templates(program, addresses, rows, patches, regions, cursor);
  if (!planned) {
    kivo_fuzz::require(!planned.error().message.empty(), "a failure carries a message");
    return 0;
  }
  kivo_fuzz::require(planned->plans.size() == regions.size(), "one plan per region");
  if (regions.empty()) kivo_fuzz::require(planned->cursor == cursor, "no region keeps the cursor");
  std::size_t previous_end = 0;
  for (std::size_t index = 0; index < regions.size(); ++index) {
    const auto& plan = planned->plans[index];
    kivo_fuzz::require(plan.instance_steps.size() == regions[index].phase_instances.size(), "a range per instance");
    kivo_fuzz::require(plan.instance_steps.front().start >= previous_end, "regions follow one another");
    for (std::size_t instance = 1; instance < plan.instance_steps.size(); ++instance) {
      kivo_fuzz::require(plan.instance_steps[instance - 1].end == plan.instance_steps[instance].start,
                         "instances lie back to back");
    }
    previous_end = plan.instance_steps.back().end;
    kivo_fuzz::require(previous_end <= program.steps.size(), "instances lie inside the program");
    // The bound depends on the step count alone. Phase numbers are wide, so a plan sized by them
    // could grow far beyond a program of a few steps.
    kivo_fuzz::require(plan.steps.size() <= 2 * max_phases_over_steps(program.steps.size()) + program.steps.size(),
                       "a plan does not outgrow its program");
  }
  return 0;
}
