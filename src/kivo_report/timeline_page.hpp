// The timeline page: one self-contained HTML page of a whole profile report,
// with every tile against every phase at a glance, the chosen tiles' steps
// over time, the per-step statistics across tiles and a search over steps,
// its data embedded as compact columns and drawn on canvases by its script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivo/result.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_report {

/// A step description as the page stores it: once for every tile whose
/// step it is, its texts as indexes into TimelineData::texts.
struct TimelineStep {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Exchange;
  std::uint32_t operation = 0;
  std::uint32_t kernel = 0;
  /// Index into TimelineData::metadata_lists (the report's annotations).
  std::uint32_t metadata = 0;

  friend bool operator==(const TimelineStep&, const TimelineStep&) = default;
};

/// What the page shows of a report, in the form it embeds.
struct TimelineData {
  std::uint64_t clock_hz = 0;
  /// Physical tile of each row, in the report's order.
  std::vector<std::uint32_t> tiles;
  /// The phases that have samples, ascending: the columns.
  std::vector<std::uint32_t> phases;
  /// Cycles of each tile's samples in each phase, row by row
  /// (tiles.size() x phases.size()).
  std::vector<std::uint64_t> phase_cycles;
  /// Each phase's median tile: the lower median of the cycles of the tiles
  /// with samples in it (0 when none has).
  std::vector<std::uint64_t> phase_median;
  /// Each phase's slowest tile, as a row (the first among equals); the
  /// number of rows when no tile has samples in it.
  std::vector<std::uint32_t> phase_slowest;
  /// Where each phase begins and ends on the card: the earliest start and
  /// the latest end of its samples on any tile, in cycles from the origin.
  std::vector<std::uint64_t> phase_begin;
  std::vector<std::uint64_t> phase_end;
  /// Index of each tile's first sample, and the number of samples at the end.
  std::vector<std::uint64_t> tile_first;
  /// Per sample, tile after tile: the start in cycles from the card's origin
  /// (kivo_analysis::card_starts), the cycles, and the index of its step description.
  std::vector<std::uint64_t> starts;
  std::vector<std::uint32_t> cycles;
  std::vector<std::uint32_t> steps;
  /// The distinct step descriptions in (phase, epoch, kind, operation,
  /// kernel, metadata) order.
  std::vector<TimelineStep> descriptions;
  /// The report's texts and metadata lists, which the descriptions name by
  /// the report's own numbers: the data refers to the report it was made
  /// from, which must outlive it.
  std::span<const std::string> texts;
  const kivo_records::AnnotationLists* metadata_lists = nullptr;
};

/// Whether a page's step descriptions carry the steps' metadata. Without
/// it, the descriptions of one step on different tiles are one, and a page
/// of two runs stays as small as one of a run with its metadata.
enum class StepMetadata : std::uint8_t { kept, left_out };

/// Returns the data of `report`'s page, which refers to `report`'s texts
/// and metadata lists. Samples that differ only in their local index share
/// one description. Fails with "clock_hz is 0: the report
/// cannot be turned into time".
[[nodiscard]] kivo::Result<TimelineData> timeline_data(const kivo_records::ReportColumns& report,
                                                       StepMetadata metadata = StepMetadata::kept);
/// The data would refer to a report about to go.
kivo::Result<TimelineData> timeline_data(const kivo_records::ReportColumns&& report,
                                         StepMetadata metadata = StepMetadata::kept) = delete;

/// A report's timeline as the pages carry it in bytes: each tile's cycles
/// in each phase (the glance), the step descriptions and the samples'
/// columns. The timeline page and the page of two runs decode them alike.
struct TimelineParts {
  std::string glance;
  std::string steps;
  std::string samples;
};

/// Returns the parts of bytes of `data`.
[[nodiscard]] TimelineParts timeline_parts(const TimelineData& data);

/// Appends the JSON members that say what `data`'s parts hold and name what
/// they number: "clockHz", "samples", "descriptions", "labels",
/// "metadataLists", "tiles", "logical", "counts", "phaseCount", "kinds",
/// "texts" and "format", each followed by a comma.
void append_timeline_members(fmt::memory_buffer& json, const TimelineData& data);

/// How the page is titled and what it links to.
struct TimelinePageOptions {
  std::string title;
  /// The memory map page to link to at the phase on view ("" for none).
  std::string map_page;
  /// The page of this run and another to link to at the phase on view
  /// ("" for none).
  std::string compare_page;
};

/// What was written: the numbers a command reports.
struct TimelinePageFigures {
  std::uint64_t tiles = 0;
  std::uint64_t samples = 0;
  std::uint64_t descriptions = 0;
  std::uint64_t bytes = 0;
};

/// Writes the timeline page of `report` to `path` through a temporary file
/// renamed into place. The page needs no network and no other file. Fails as
/// timeline_data does and with the file's write errors.
[[nodiscard]] kivo::Result<TimelinePageFigures> write_timeline_page(const std::filesystem::path& path,
                                                                    const kivo_records::ReportColumns& report,
                                                                    const TimelinePageOptions& options);

}  // namespace kivo_report
