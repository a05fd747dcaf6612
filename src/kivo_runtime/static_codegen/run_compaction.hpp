// Exchange/compute run compaction: finds, in one tile's lowered program, runs
// of (exchange, compute) pairs that repeat one argument-free kernel call, so
// that each run executes as a loop over a table of one word per iteration
// instead of being unrolled. The tables are placed in tile memory from a cursor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"

namespace kivo_runtime::static_codegen {

/// A run of at least two (exchange, compute) pairs that executes as a loop:
/// every iteration runs one exchange and then the common kernel call.
struct ExchangeComputeRun {
  /// Index in the program's steps of the run's first step, an exchange step.
  std::size_t start_step = 0;
  /// Number of (exchange, compute) pairs; the run covers steps
  /// [start_step, start_step + 2 * iterations).
  std::size_t iterations = 0;
  /// Byte address of the run's table in tile memory, a multiple of 4.
  std::uint32_t table_address = 0;
  /// One word per iteration, in step order: the plan address of the
  /// iteration's exchange, with bit 0 set when that exchange is active.
  std::vector<std::uint32_t> table_entries;

  friend bool operator==(const ExchangeComputeRun&, const ExchangeComputeRun&) = default;
};

/// The runs found in one tile's program and the cursor past their tables.
struct ExchangeComputeRunPlan {
  /// In ascending start_step order, never overlapping; the tables lie one
  /// after another in the same order.
  std::vector<ExchangeComputeRun> runs;
  /// The end of the last table, or the given cursor, unchanged, when there is no run.
  std::uint32_t cursor = 0;

  friend bool operator==(const ExchangeComputeRunPlan&, const ExchangeComputeRunPlan&) = default;
};

/// Returns whether two calls have the same operation, output address, input
/// addresses and arguments; no other field is compared.
[[nodiscard]] bool same_compute_abi(const kivo_compiler::LoweredComputeCommand& left,
                                    const kivo_compiler::LoweredComputeCommand& right) noexcept;

/// Returns the runs of `program` and the cursor advanced past their tables,
/// which are allocated from `cursor` rounded up to a multiple of 4;
/// `plan_addresses` holds the exchange plan address of each exchange step, in
/// step order. With `enabled` false returns no run and `cursor` unchanged,
/// checking nothing. Fails with "unused exchange plan while finding compact
/// compute runs" when there are more plan addresses than exchange steps, with
/// "compact compute run exchange has no plan address" or "exchange plan
/// address is not word aligned" for an exchange inside a run, and with
/// "compact exchange/compute run table size overflow" or "compact
/// exchange/compute run table address overflow" when a table does not fit
/// below 0x100000000 (the latter also when rounding the cursor up does not).
///
/// **Example**: `KIVO_TRY(const auto plan, plan_exchange_compute_runs(program, plan_addresses, cursor, !profiled));`
[[nodiscard]] kivo::Result<ExchangeComputeRunPlan> plan_exchange_compute_runs(
    const kivo_compiler::LoweredTileProgram& program, std::span<const std::uint32_t> plan_addresses,
    std::uint32_t cursor, bool enabled);

}  // namespace kivo_runtime::static_codegen
