// The descriptions of profiled steps: what a person reads for each kernel
// call, compute phase, idle phase, exchange epoch and rendezvous of a tile's
// program. Names, metadata entries and their order are fixed, because
// profiling front ends and people read them as they are.
#pragma once

#include <cstdint>
#include <string_view>

#include "kivo/result.hpp"
#include "kivo_compiler/ids.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_compiler/schedule.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_runtime/profile_schedule_index.hpp"

namespace kivo_runtime {

/// The metadata entry of exchange, synchronisation and idle steps that says
/// whether the tile takes part in its exchange epoch. A synchronisation step
/// whose entry holds ACTIVE_YES is the tile's arrival at the rendezvous that
/// opens the epoch; any other passes without waiting.
inline constexpr std::string_view ACTIVE_ENTRY = "active";
inline constexpr std::string_view ACTIVE_YES = "true";

/// Returns the compute step of one lowered kernel call: named by its "label"
/// metadata or "{kernel} ({role})", with the call's specialisation, output,
/// paired inputs, arguments and all its metadata. Cannot fail.
[[nodiscard]] kivo_package::ProfileStep compute_profile_step(
    std::uint64_t local_index, const kivo_compiler::LoweredComputeCommand& command);

/// Returns the compute step standing for all of `tile`'s calls in compute
/// phase `phase`, or the idle step of that phase when the tile has none.
/// Fails with "internal error: entered unreachable code: expected a compute
/// phase" when `phase` is not a compute phase of `schedule` (also when it is
/// past the last phase).
[[nodiscard]] kivo::Result<kivo_package::ProfileStep> phase_compute_profile_step(
    const kivo_compiler::Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
    std::uint64_t phase);

/// Returns the idle step of compute phase `phase`, described by the phase's
/// first command, or by `op` alone when the phase has no commands (an
/// exchange phase or a phase past the last counts as having none). Cannot fail.
[[nodiscard]] kivo_package::ProfileStep idle_compute_profile_step(
    const kivo_compiler::Schedule& schedule, std::uint64_t local_index, kivo_compiler::OpId op,
    std::uint64_t phase);

/// Returns the exchange step of epoch `epoch` of exchange phase `phase` as
/// `tile` sees it, with full metadata: the tile's transfer totals, one entry
/// per sent and received transfer, and the next kernel call when the
/// following phase computes. A phase that is not an exchange phase (or lies
/// past the last) has no transfers. Cannot fail.
[[nodiscard]] kivo_package::ProfileStep exchange_profile_step(
    const kivo_compiler::Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
    std::uint64_t phase, std::uint64_t epoch, bool active);

/// The same three descriptions, reading the schedule through `index`: the
/// tile's part of a phase is looked up instead of searched for, which is what
/// describing every tile of a card needs. The results are the same.
[[nodiscard]] kivo::Result<kivo_package::ProfileStep> phase_compute_profile_step(
    const ProfileScheduleIndex& index, std::uint16_t tile, std::uint64_t local_index, std::uint64_t phase);
[[nodiscard]] kivo_package::ProfileStep idle_compute_profile_step(const ProfileScheduleIndex& index,
                                                                  std::uint64_t local_index,
                                                                  kivo_compiler::OpId op, std::uint64_t phase);
[[nodiscard]] kivo_package::ProfileStep exchange_profile_step(const ProfileScheduleIndex& index,
                                                              std::uint16_t tile, std::uint64_t local_index,
                                                              std::uint64_t phase, std::uint64_t epoch,
                                                              bool active);

/// Returns the synchronisation step before the exchange epoch that
/// exchange_profile_step describes with the same arguments. Cannot fail.
[[nodiscard]] kivo_package::ProfileStep synchronization_profile_step(
    const kivo_compiler::Schedule& schedule, std::uint16_t tile, std::uint64_t local_index,
    std::uint64_t phase, std::uint64_t epoch, bool active);

/// Returns the synchronisation step at `local_index` that opens the epoch
/// `exchange` (a step built by exchange_profile_step) describes, without
/// looking at the schedule again. Cannot fail.
[[nodiscard]] kivo_package::ProfileStep synchronization_profile_step_before(
    const kivo_package::ProfileStep& exchange, std::uint64_t local_index);

/// Removes from `step` every metadata entry but "active", the four transfer
/// totals and those named "next_...", keeping the order of the rest.
void compact_exchange_profile(kivo_package::ProfileStep& step);

}  // namespace kivo_runtime
