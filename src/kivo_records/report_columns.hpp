// A profile report as columns: every distinct text, metadata list and step
// description once, and for each tile the step, start and end of every
// sample as three arrays of numbers. This is what the compact report file
// holds, and what reports, summaries and pages read without building a copy
// of the step, or of its texts, for every sample.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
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

/// The step descriptions of a profile as numbers: every text the steps use
/// once, every distinct metadata list once, and every distinct step as a
/// row of numbers into those. Reports and layouts as columns both hold one;
/// every number in it names an entry that exists (readers check that before
/// handing one out).
struct StepDescriptions {
  /// Every text the step descriptions use, each once.
  std::vector<std::string> texts;
  /// Every distinct metadata list, each once.
  AnnotationLists annotations;
  /// Every distinct step description.
  std::vector<StepRow> steps;

  [[nodiscard]] std::string_view text(std::uint32_t number) const { return texts[number]; }

  /// The description of step `index` as a record, its texts copied.
  [[nodiscard]] kivo_package::ProfileStep profile_step(std::size_t index) const {
    const StepRow& row = steps[index];
    kivo_package::ProfileStep step{row.local_index, row.phase,   row.epoch, std::string(text(row.operation)),
                                   row.kind,        std::string(text(row.kernel)), {}};
    for (const StepAnnotation& entry : annotations[row.metadata]) {
      step.metadata.push_back({std::string(text(entry.name)), std::string(text(entry.value))});
    }
    return step;
  }

  friend bool operator==(const StepDescriptions&, const StepDescriptions&) = default;
};

/// A decoded execution profile as columns: its step descriptions once, and
/// for each tile the step, start and end of every sample.
struct ReportColumns : StepDescriptions {
  /// Device clock frequency in hertz, for turning cycles into time.
  std::uint64_t clock_hz = 0;
  /// One entry per tile of the report, in report order.
  std::vector<TileColumns> tiles;

  friend bool operator==(const ReportColumns&, const ReportColumns&) = default;
};

/// Returns `report` as columns: each distinct text, metadata list and step
/// once, in the order the compact form numbers them (first use, a step's
/// operation, kernel and metadata in turn), and every tile's samples as step
/// index, start and end.
[[nodiscard]] ReportColumns report_columns(const kivo_package::ProfileReport& report);

/// Returns the report that `columns` hold, every sample with its own copy
/// of its step: for writers of the forms that store a report that way.
[[nodiscard]] kivo_package::ProfileReport profile_report(const ReportColumns& columns);

}  // namespace kivo_records
