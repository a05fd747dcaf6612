// The cycles of a profile's steps across the card: for each step of the
// program and kind of work in it (its phase, epoch, kind and kernel, or its
// operation's name with "*" for every number), and for each kind of work
// across every phase, the samples' min, median, p99 and total, and where the
// slowest ran, with how many tie with it.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "kivo_analysis/step_group.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// One step of the program across the card and one kind of work in it (its
/// phase, epoch, kind and kernel, or for a step without a kernel its
/// operation's name with "*" for every number), and the cycles its samples
/// took on the tiles that ran it.
struct StepStatistics {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Exchange;
  /// The kernel the step's samples ran; empty for a step without one
  /// (exchange, synchronisation and idle steps).
  std::string kernel;
  /// The step's name. Where its names differ only in numbers (a block's
  /// place on each tile, say), the name they share, with "*" for each number
  /// that differs: "GEMM block (*, *) inner block 0". Otherwise its most
  /// common name (the first in byte order among equals).
  std::string name;
  /// How many other names the step has on some tiles, when `name` is one of
  /// them; 0 when `name` is the name they share.
  std::size_t other_names = 0;
  /// Tiles that ran the step, each counted once.
  std::size_t tiles = 0;
  std::uint64_t samples = 0;
  std::uint32_t min = 0;
  /// The lower median of the samples' cycles.
  std::uint32_t median = 0;
  /// The 99th percentile by nearest rank.
  std::uint32_t p99 = 0;
  std::uint64_t total = 0;
  /// Up to three slowest tiles (physical), slowest first, each once with its
  /// most cycles.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> slowest;
  /// How many samples took the most cycles (those of the first of
  /// `slowest`).
  std::uint64_t slowest_tied = 0;
  /// The step group: its phase, epoch, kind and kind of work.
  StepGroup group;

  friend bool operator==(const StepStatistics&, const StepStatistics&) = default;
};

/// Returns the statistics of every step of `report`'s program, one for each
/// kind of work in it (see StepStatistics), those with the most cycles in all
/// first, equal totals in (phase, epoch, kind, work) order, the work by its
/// kernel or masked name in byte order, kernels first. A sample's cycles are
/// its end less its start modulo 2^32.
[[nodiscard]] std::vector<StepStatistics> step_statistics(const kivo_records::ReportColumns& report);

/// One kind of work across every phase of the card: a kernel, or for steps
/// without one, their operation's name with "*" for every number, with the
/// kind of its steps; and the cycles its samples took.
struct KernelStatistics {
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Compute;
  /// The kernel, or for steps without one their masked operation name (see
  /// masked_operation).
  std::string name;
  /// Whether `name` is a kernel.
  bool kernel = false;
  /// The name its steps share, to show: the kernel, or for steps without
  /// one their operation's name with "*" only for the numbers that differ
  /// among them, as StepStatistics::name gives it ("sync before gemm_f16
  /// (*)", where `name` is "sync before gemm_f*(*)").
  std::string shared_name;
  std::uint64_t samples = 0;
  /// Tiles (physical) that ran it in any phase, each counted once.
  std::size_t tiles = 0;
  std::uint64_t total = 0;
  std::uint32_t min = 0;
  /// The lower median of the samples' cycles.
  std::uint32_t median = 0;
  /// The 99th percentile by nearest rank.
  std::uint32_t p99 = 0;
  /// Where its slowest sample ran: the first of equals in the report's tile
  /// order, then in the tile's sample order.
  struct Instance {
    /// Physical number of the tile.
    std::uint32_t tile = 0;
    std::uint32_t phase = 0;
    std::uint32_t epoch = 0;
    std::uint32_t cycles = 0;
    /// How many samples took as many cycles (1 when it is alone).
    std::uint64_t tied = 1;

    friend bool operator==(const Instance&, const Instance&) = default;
  };
  Instance slowest;

  friend bool operator==(const KernelStatistics&, const KernelStatistics&) = default;
};

/// Returns the statistics of every kind of work of `report` across all its
/// phases (see KernelStatistics), those with the most cycles in all first,
/// equal totals in (kind, name) order, kernels first among equal names.
[[nodiscard]] std::vector<KernelStatistics> kernel_statistics(const kivo_records::ReportColumns& report);

}  // namespace kivo_analysis
