// A profile report as columns: every distinct step description once, and for
// each tile the step, start and end of every sample as three arrays of
// numbers. This is what the compact report file holds, and what reports,
// summaries and pages read without building a copy of the step for every
// sample.
#pragma once

#include <cstdint>
#include <vector>

#include "kivo_package/profile_report.hpp"

namespace kivo_records {

/// The samples of one tile, one entry per sample in step order.
struct SampleColumns {
  /// Index into ReportColumns::steps of the step each sample measures.
  std::vector<std::uint32_t> step;
  std::vector<std::uint32_t> start_cycle;
  std::vector<std::uint32_t> end_cycle;

  friend bool operator==(const SampleColumns&, const SampleColumns&) = default;
};

/// One tile of a report as columns.
struct TileColumns {
  /// Physical number of the tile.
  std::uint32_t physical_tile = 0;
  SampleColumns samples;

  friend bool operator==(const TileColumns&, const TileColumns&) = default;
};

/// A decoded execution profile as columns.
struct ReportColumns {
  /// Device clock frequency in hertz, for turning cycles into time.
  std::uint64_t clock_hz = 0;
  /// Every distinct step description of the report.
  std::vector<kivo_package::ProfileStep> steps;
  /// One entry per tile of the report, in report order.
  std::vector<TileColumns> tiles;

  friend bool operator==(const ReportColumns&, const ReportColumns&) = default;
};

}  // namespace kivo_records
