// Sequencing of a tile's profiled steps: which descriptions a lowered tile
// program yields at each profile granularity, and the boundaries at which the
// device reads its cycle counter. Also counts the host phases of host transfers.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_compiler/schedule.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/profile_schedule_index.hpp"

namespace kivo_runtime {

/// The profiled steps of one tile and, per lowered step, where they end.
struct ProfiledSteps {
  /// The profiled steps, with local indexes 0, 1, 2, ...
  std::vector<kivo_package::ProfileStep> steps;
  /// Exactly one entry per lowered step of the program; as many flags are set
  /// as there are profiled steps.
  std::vector<ProfileBoundary> boundaries;

  friend bool operator==(const ProfiledSteps&, const ProfiledSteps&) = default;
};

/// Returns the phase number of `step`: its own phase for exchange and idle
/// steps, its command's phase for compute steps. Cannot fail.
[[nodiscard]] std::uint64_t lowered_step_phase(const kivo_compiler::LoweredTileStep& step) noexcept;

/// Returns the profiled steps of `program` at `granularity` with one boundary
/// per lowered step. Fails with "internal error: entered unreachable code:
/// one phase lowered to mixed step kinds" when a run of one phase starts with
/// an exchange step and holds another kind, and with the internal error of
/// phase_compute_profile_step when a compute run's phase does not compute.
///
/// **Example**: `KIVO_TRY(auto profiled, profile_steps(schedule, program, ProfileGranularity::Phase));`
[[nodiscard]] kivo::Result<ProfiledSteps> profile_steps(const kivo_compiler::Schedule& schedule,
                                                        const kivo_compiler::LoweredTileProgram& program,
                                                        ProfileGranularity granularity);

/// Returns what the overload above returns, reading the schedule through
/// `index`, built once and shared by every tile of the schedule: describing
/// all tiles then costs the schedule's size once rather than once per tile.
[[nodiscard]] kivo::Result<ProfiledSteps> profile_steps(const ProfileScheduleIndex& index,
                                                        const kivo_compiler::LoweredTileProgram& program,
                                                        ProfileGranularity granularity);

/// Appends the synchronisation and the exchange step of lowered exchange step
/// `step_index` to `steps` (the exchange step compacted when `compact`) and
/// sets both flags of boundary `step_index`. Fails with "internal error:
/// entered unreachable code: expected a lowered exchange step" when that step
/// is missing or not an exchange step, and with "internal error: entered
/// unreachable code: expected one boundary per lowered step" when
/// `boundaries` has no entry `step_index`; nothing changes on failure.
[[nodiscard]] kivo::Result<void> append_exchange_profile(const kivo_compiler::Schedule& schedule,
                                                         const kivo_compiler::LoweredTileProgram& program,
                                                         std::vector<kivo_package::ProfileStep>& steps,
                                                         std::vector<ProfileBoundary>& boundaries,
                                                         std::uint64_t step_index, bool compact);

/// Returns the number of host exchange phases that `transfers` host
/// transfers take: a transfer and a rendezvous each, except the deferred
/// rendezvous of the last. Fails with "host phase count overflow" when
/// 2 x `transfers` does not fit in 32 bits.
[[nodiscard]] kivo::Result<std::uint32_t> host_transfer_phase_count(std::uint32_t transfers);

}  // namespace kivo_runtime
