// A profile report as columns: every distinct text, metadata list and step
// description once, and for each tile the step, start and end of every
// sample as three arrays of numbers. This is what the compact report file
// holds, and what reports, summaries and pages read without building a copy
// of the step, or of its texts, for every sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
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

/// One metadata entry of a step: its name and value as numbers of
/// ReportColumns::texts.
struct StepAnnotation {
  std::uint32_t name = 0;
  std::uint32_t value = 0;

  friend bool operator==(const StepAnnotation&, const StepAnnotation&) = default;
};

/// The distinct metadata lists of a report, one after another in one array.
struct AnnotationLists {
  std::vector<StepAnnotation> entries;
  /// Where each list ends in `entries`.
  std::vector<std::size_t> ends;

  [[nodiscard]] std::size_t size() const noexcept { return ends.size(); }
  /// List `list`, which must exist.
  [[nodiscard]] std::span<const StepAnnotation> operator[](std::size_t list) const {
    const std::size_t begin = list == 0 ? 0 : ends[list - 1];
    return std::span(entries).subspan(begin, ends[list] - begin);
  }
  /// Appends `list` as the next list.
  void add(std::span<const StepAnnotation> list) {
    entries.insert(entries.end(), list.begin(), list.end());
    ends.push_back(entries.size());
  }

  friend bool operator==(const AnnotationLists&, const AnnotationLists&) = default;
};

/// One distinct step description, its texts as numbers of
/// ReportColumns::texts and its metadata as a number of
/// ReportColumns::annotations: a few numbers, however long its texts.
struct StepRow {
  std::uint32_t local_index = 0;
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  std::uint32_t operation = 0;
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Exchange;
  std::uint32_t kernel = 0;
  std::uint32_t metadata = 0;

  friend bool operator==(const StepRow&, const StepRow&) = default;
};

/// A decoded execution profile as columns. Every number in it names an entry
/// that exists: readers check that before handing one out.
struct ReportColumns {
  /// Device clock frequency in hertz, for turning cycles into time.
  std::uint64_t clock_hz = 0;
  /// Every text the step descriptions use, each once.
  std::vector<std::string> texts;
  /// Every distinct metadata list, each once.
  AnnotationLists annotations;
  /// Every distinct step description of the report.
  std::vector<StepRow> steps;
  /// One entry per tile of the report, in report order.
  std::vector<TileColumns> tiles;

  [[nodiscard]] std::string_view text(std::uint32_t number) const { return texts[number]; }

  /// The description of step `index` as the report holds it, its texts copied.
  [[nodiscard]] kivo_package::ProfileStep profile_step(std::size_t index) const {
    const StepRow& row = steps[index];
    kivo_package::ProfileStep step{row.local_index, row.phase,   row.epoch, std::string(text(row.operation)),
                                   row.kind,        std::string(text(row.kernel)), {}};
    for (const StepAnnotation& entry : annotations[row.metadata]) {
      step.metadata.push_back({std::string(text(entry.name)), std::string(text(entry.value))});
    }
    return step;
  }

  friend bool operator==(const ReportColumns&, const ReportColumns&) = default;
};

namespace detail {

/// Hashes the short rows of numbers that report_columns numbers.
struct Numbers {
  static void mix(std::size_t& seed, std::size_t value) noexcept {
    seed ^= value + 0x9E3779B97F4A7C15ULL + (seed << 6U) + (seed >> 2U);
  }
  std::size_t operator()(const StepRow& row) const noexcept {
    std::size_t seed = 0;
    for (const std::uint32_t value : {row.local_index, row.phase, row.epoch, row.operation,
                                      static_cast<std::uint32_t>(row.kind), row.kernel, row.metadata}) {
      mix(seed, value);
    }
    return seed;
  }
  std::size_t operator()(const std::vector<StepAnnotation>& list) const noexcept {
    std::size_t seed = list.size();
    for (const StepAnnotation& entry : list) {
      mix(seed, entry.name);
      mix(seed, entry.value);
    }
    return seed;
  }
};

}  // namespace detail

/// Returns `report` as columns: each distinct text, metadata list and step
/// once, in order of first use, and every tile's samples as step index,
/// start and end.
[[nodiscard]] inline ReportColumns report_columns(const kivo_package::ProfileReport& report) {
  ReportColumns columns{report.clock_hz, {}, {}, {}, {}};
  std::unordered_map<std::string_view, std::uint32_t> text_numbers;
  std::unordered_map<std::vector<StepAnnotation>, std::uint32_t, detail::Numbers> list_numbers;
  std::unordered_map<StepRow, std::uint32_t, detail::Numbers> step_numbers;
  // Numbers the texts of `report` as views into it; the table keeps copies.
  const auto text = [&](const std::string& value) {
    const auto [entry, added] = text_numbers.try_emplace(value, static_cast<std::uint32_t>(columns.texts.size()));
    if (added) columns.texts.push_back(value);
    return entry->second;
  };
  std::vector<StepAnnotation> list;
  columns.tiles.reserve(report.tiles.size());
  for (const auto& tile : report.tiles) {
    auto& out = columns.tiles.emplace_back();
    out.physical_tile = tile.physical_tile;
    out.samples.step.reserve(tile.samples.size());
    out.samples.start_cycle.reserve(tile.samples.size());
    out.samples.end_cycle.reserve(tile.samples.size());
    for (const auto& sample : tile.samples) {
      const auto& step = sample.step;
      list.clear();
      for (const auto& entry : step.metadata) list.push_back({text(entry.name), text(entry.value)});
      const auto [listed, new_list] =
          list_numbers.try_emplace(list, static_cast<std::uint32_t>(columns.annotations.size()));
      if (new_list) columns.annotations.add(list);
      const StepRow row{step.local_index, step.phase,        step.epoch,    text(step.operation),
                        step.kind,        text(step.kernel), listed->second};
      const auto [numbered, new_step] = step_numbers.try_emplace(row, static_cast<std::uint32_t>(columns.steps.size()));
      if (new_step) columns.steps.push_back(row);
      out.samples.step.push_back(numbered->second);
      out.samples.start_cycle.push_back(sample.start_cycle);
      out.samples.end_cycle.push_back(sample.end_cycle);
    }
  }
  return columns;
}

}  // namespace kivo_records
