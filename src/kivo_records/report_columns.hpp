// A profile report as columns: every distinct step description once, and for
// each tile the step, start and end of every sample as three arrays of
// numbers. This is what the compact report file holds, and what reports,
// summaries and pages read without building a copy of the step for every
// sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string_view>
#include <unordered_map>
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

/// Returns `report` as columns: each distinct step once, in order of first
/// use, and every tile's samples as step index, start and end.
[[nodiscard]] inline ReportColumns report_columns(const kivo_package::ProfileReport& report) {
  using kivo_package::ProfileStep;
  struct ByValue {
    std::size_t operator()(const ProfileStep* step) const noexcept {
      const std::hash<std::string_view> text;
      std::size_t seed = text(step->operation) ^ (text(step->kernel) << 1U);
      const auto mix = [&seed](std::size_t value) { seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6U) + (seed >> 2U); };
      mix(step->local_index);
      mix(step->phase);
      mix(step->epoch);
      mix(static_cast<std::size_t>(step->kind));
      for (const auto& entry : step->metadata) {
        mix(text(entry.name));
        mix(text(entry.value));
      }
      return seed;
    }
    bool operator()(const ProfileStep* left, const ProfileStep* right) const { return *left == *right; }
  };
  ReportColumns columns{report.clock_hz, {}, {}};
  // Points into `report`; the table keeps copies.
  std::unordered_map<const ProfileStep*, std::uint32_t, ByValue, ByValue> index;
  columns.tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    auto& out = columns.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.samples.step.reserve(tile.samples.size());
    out.samples.start_cycle.reserve(tile.samples.size());
    out.samples.end_cycle.reserve(tile.samples.size());
    for (const auto& sample : tile.samples) {
      const auto [entry, added] = index.try_emplace(&sample.step, static_cast<std::uint32_t>(columns.steps.size()));
      if (added) columns.steps.push_back(sample.step);
      out.samples.step.push_back(entry->second);
      out.samples.start_cycle.push_back(sample.start_cycle);
      out.samples.end_cycle.push_back(sample.end_cycle);
    }
  }
  return columns;
}

}  // namespace kivo_records
