/*
 * Turns a lowered tile program into its profiled steps, plus one ProfileBoundary per lowered step
 * that says where those steps end. Both lists are built in program order, and each profiled step
 * added sets exactly one flag, so the n-th flag set belongs to the n-th step. An exchange adds two
 * steps, its rendezvous and its data movement; compute and idle work adds one step per lowered
 * step or one per phase run, depending on the granularity. The public overloads share one template
 * that reads either the schedule or its index.
 */
#include "kivo_runtime/profile_sequencing.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"
#include "kivo_runtime/profile_step_descriptors.hpp"

namespace kivo_runtime {

namespace {

using kivo_compiler::LoweredTileStep;

// The exchange epoch is idle exactly when its row starts with the `sans`
// word of selector 0; an empty row counts as active.
bool exchange_is_active(const LoweredTileStep::Exchange& exchange) {
  const auto words = exchange.words();
  // The empty test also guards front(), which needs at least one word.
  return words.empty() || words.front() != kivo_exchange::SANS_BASE;
}

bool is_exchange(const LoweredTileStep& step) {
  return std::holds_alternative<LoweredTileStep::Exchange>(step.kind);
}

}  // namespace

std::uint64_t lowered_step_phase(const LoweredTileStep& step) noexcept { return step.phase(); }

namespace {

// The work of append_exchange_profile and profile_steps, reading the schedule
// either directly or through an index: `Schedule` is kivo_compiler::Schedule
// or ProfileScheduleIndex, which the step descriptions both take.
template <class Schedule>
kivo::Result<void> append_exchange_profile_from(const Schedule& schedule,
                                                const kivo_compiler::LoweredTileProgram& program,
                                                std::vector<kivo_package::ProfileStep>& steps,
                                                std::vector<ProfileBoundary>& boundaries,
                                                std::uint64_t step_index, bool compact) {
  // An index past the program and a step of another kind both end up as null here, and so as the
  // same failure.
  const LoweredTileStep::Exchange* exchange =
      step_index < program.steps.size()
          ? std::get_if<LoweredTileStep::Exchange>(&program.steps[step_index].kind)
          : nullptr;
  if (exchange == nullptr) {
    return kivo::fail_with("internal error: entered unreachable code: expected a lowered exchange step");
  }
  // The caller must have sized `boundaries` beforehand. Both checks come before the first change,
  // so a failure here leaves `steps` and `boundaries` as they were.
  if (step_index >= boundaries.size()) {
    return kivo::fail_with(
        "internal error: entered unreachable code: expected one boundary per lowered step");
  }

  const bool active = exchange_is_active(*exchange);
  // Taken before anything is added: with 4 steps present, the rendezvous becomes step 4 and the
  // data movement step 5.
  const std::uint64_t sync_index = steps.size();
  // The rendezvous is described from the exchange step, so the schedule's
  // transfers are read once per epoch.
  kivo_package::ProfileStep exchange_step = exchange_profile_step(
      schedule, program.tile, sync_index + 1, exchange->phase, exchange->epoch, active);
  // This must come before the exchange step is compacted and moved away, since the rendezvous is
  // described from its full form.
  steps.push_back(synchronization_profile_step_before(exchange_step, sync_index));
  boundaries[step_index].after_sync = true;
  if (compact) compact_exchange_profile(exchange_step);
  steps.push_back(std::move(exchange_step));
  boundaries[step_index].after_step = true;
  return {};
}

template <class Schedule>
kivo::Result<ProfiledSteps> profile_steps_from(const Schedule& schedule,
                                               const kivo_compiler::LoweredTileProgram& program,
                                               ProfileGranularity granularity) {
  const auto& lowered = program.steps;
  ProfiledSteps profiled;
  // One entry per lowered step with both flags false, which append_exchange_profile_from requires
  // and which is already the complete answer for Graph.
  profiled.boundaries.resize(lowered.size());
  auto& steps = profiled.steps;
  auto& boundaries = profiled.boundaries;

  switch (granularity) {
    case ProfileGranularity::Graph:
      break;

    case ProfileGranularity::Step:
      for (std::size_t i = 0; i < lowered.size(); ++i) {
        const auto& kind = lowered[i].kind;
        if (std::holds_alternative<LoweredTileStep::Exchange>(kind)) {
          KIVO_TRY_VOID(append_exchange_profile_from(schedule, program, steps, boundaries, i, false));
        } else if (const auto* compute = std::get_if<LoweredTileStep::Compute>(&kind)) {
          // steps.size() is read before the push, so it is the index the new step will have.
          steps.push_back(compute_profile_step(steps.size(), compute->command));
          boundaries[i].after_step = true;
        } else {
          // Exchange and compute are ruled out by now; std::get would throw for any kind other
          // than idle.
          const auto& idle = std::get<LoweredTileStep::IdleCompute>(kind);
          steps.push_back(idle_compute_profile_step(schedule, steps.size(), idle.op, idle.phase));
          boundaries[i].after_step = true;
        }
      }
      break;

    case ProfileGranularity::Phase:
      // Each pass handles one run of neighbouring steps with the same phase. Phases 0, 0, 1, 2, 2
      // give the runs [0, 2), [2, 3) and [3, 5). A phase number that returned later would start a
      // new run.
      for (std::size_t start = 0; start < lowered.size();) {
        const std::uint64_t phase = lowered_step_phase(lowered[start]);
        std::size_t end = start + 1;
        while (end < lowered.size() && lowered_step_phase(lowered[end]) == phase) ++end;

        if (is_exchange(lowered[start])) {
          // The whole run is checked before any of it is added, so a mixed run fails before its
          // first epoch is described.
          for (std::size_t j = start; j < end; ++j) {
            if (!is_exchange(lowered[j])) {
              return kivo::fail_with(
                  "internal error: entered unreachable code: one phase lowered to mixed step kinds");
            }
          }
          for (std::size_t j = start; j < end; ++j) {
            KIVO_TRY_VOID(append_exchange_profile_from(schedule, program, steps, boundaries, j, true));
          }
        } else {
          // One profiled step stands for the whole run.
          KIVO_TRY(kivo_package::ProfileStep step,
                   phase_compute_profile_step(schedule, program.tile, steps.size(), phase));
          steps.push_back(std::move(step));
          // The step ends with the last lowered step of the run: for the run [3, 6) only
          // boundaries[5] is set, and entries 3 and 4 stay false.
          boundaries[end - 1].after_step = true;
        }
        // `end` is at least start + 1, so the loop moves forward on every pass.
        start = end;
      }
      break;
  }
  return profiled;
}

}  // namespace

kivo::Result<void> append_exchange_profile(const kivo_compiler::Schedule& schedule,
                                           const kivo_compiler::LoweredTileProgram& program,
                                           std::vector<kivo_package::ProfileStep>& steps,
                                           std::vector<ProfileBoundary>& boundaries,
                                           std::uint64_t step_index, bool compact) {
  return append_exchange_profile_from(schedule, program, steps, boundaries, step_index, compact);
}

kivo::Result<ProfiledSteps> profile_steps(const kivo_compiler::Schedule& schedule,
                                          const kivo_compiler::LoweredTileProgram& program,
                                          ProfileGranularity granularity) {
  return profile_steps_from(schedule, program, granularity);
}

// Gives the same steps as the overload above but looks up each tile's part in the index, which
// pays off when many tiles of one schedule are described.
kivo::Result<ProfiledSteps> profile_steps(const ProfileScheduleIndex& index,
                                          const kivo_compiler::LoweredTileProgram& program,
                                          ProfileGranularity granularity) {
  return profile_steps_from(index, program, granularity);
}

// Returns 2 x `transfers` - 1, so 1 gives 1 and 3 gives 5. Zero is answered first because 0 - 1
// would wrap to the largest 32-bit value. A count whose double does not fit fails instead of
// wrapping.
kivo::Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers) {
  if (transfers == 0) return std::uint32_t{0};
  const auto doubled = kivo::try_multiply(transfers, 2);
  if (!doubled) return kivo::fail("host phase count overflow");
  return *doubled - 1;
}

}  // namespace kivo_runtime
