#include "kivo_report/timeline_page.hpp"

#include <algorithm>
#include <array>
#include <span>
#include <iterator>
#include <limits>
#include <map>
#include <numeric>
#include <tuple>

#include <fmt/format.h>

#include "kivo/checked.hpp"
#include "kivo_exchange/topology.hpp"
#include "kivo_io/json_text.hpp"
#include "kivo_analysis/card_clock.hpp"
#include "kivo_analysis/card_analysis.hpp"
#include "kivo_analysis/what_if.hpp"
#include "kivo_report/page_encoding.hpp"
#include "kivo_report/summaries.hpp"

namespace kivo_report {
namespace detail {
extern const std::string_view TIMELINE_FRAME;
extern const std::span<const std::string_view> TIMELINE_SCRIPT;
}  // namespace detail

using kivo_records::ReportColumns;

namespace {

/// The metadata lists of descriptions that leave the steps' metadata out:
/// one empty list.
const kivo_records::AnnotationLists& no_metadata() {
  static const kivo_records::AnnotationLists none = [] {
    kivo_records::AnnotationLists lists;
    lists.add({});
    return lists;
  }();
  return none;
}

}  // namespace

kivo::Result<TimelineData> timeline_data(const ReportColumns& report, StepMetadata metadata) {
  if (report.clock_hz == 0) return kivo::fail("clock_hz is 0: the report cannot be turned into time");
  // Descriptions, phase columns and rows are numbered in 32 bits: at most
  // one for each of the report's steps and tiles.
  KIVO_TRY_VOID(kivo::narrow<std::uint32_t>(report.steps.size()));
  KIVO_TRY_VOID(kivo::narrow<std::uint32_t>(report.tiles.size()));
  const auto u32 = [](std::size_t value) { return static_cast<std::uint32_t>(value); };
  TimelineData data;
  data.clock_hz = report.clock_hz;

  std::size_t sample_count = 0;
  for (const auto& tile : report.tiles) sample_count += tile.samples.step.size();
  data.starts.reserve(sample_count);
  data.cycles.reserve(sample_count);
  data.steps.reserve(sample_count);
  data.tile_first.reserve(report.tiles.size() + 1);

  // Texts and metadata lists keep the report's numbers.
  data.texts = report.texts;
  const bool kept = metadata == StepMetadata::kept;
  data.metadata_lists = kept ? &report.annotations : &no_metadata();
  // The description of each of the report's steps, made once. Steps that
  // differ only in their place in their tile's list share one. Descriptions
  // are numbered in (phase, epoch, kind, operation, kernel, metadata) order:
  // the variants of one step on different tiles lie together, each like the
  // one before it, and a tile's next step lies a little further on.
  std::vector<TimelineStep> described;
  described.reserve(report.steps.size());
  for (const auto& step : report.steps) {
    described.push_back({step.phase, step.epoch, step.kind, step.operation, step.kernel, kept ? step.metadata : 0U});
  }
  const auto fields = [](const TimelineStep& s) {
    return std::tuple(s.phase, s.epoch, s.kind, s.operation, s.kernel, s.metadata);
  };
  std::vector<std::uint32_t> order(described.size());
  std::iota(order.begin(), order.end(), 0U);
  std::sort(order.begin(), order.end(),
            [&](std::uint32_t a, std::uint32_t b) { return fields(described[a]) < fields(described[b]); });
  std::vector<std::uint32_t> description_of(described.size());
  for (const std::uint32_t s : order) {
    if (data.descriptions.empty() || !(data.descriptions.back() == described[s])) {
      data.descriptions.push_back(described[s]);
    }
    description_of[s] = u32(data.descriptions.size() - 1);
  }

  const std::uint32_t origin = kivo_analysis::card_origin(report);
  for (const auto& tile : report.tiles) {
    data.tiles.push_back(tile.physical_tile);
    data.tile_first.push_back(data.starts.size());
    const auto starts = kivo_analysis::card_starts(tile.samples, origin);
    data.starts.insert(data.starts.end(), starts.begin(), starts.end());
    for (std::size_t i = 0; i < tile.samples.step.size(); ++i) {
      data.cycles.push_back(kivo_analysis::sample_cycles(tile.samples, i));
      data.steps.push_back(description_of[tile.samples.step[i]]);
    }
  }
  data.tile_first.push_back(data.starts.size());

  // The phases that have samples, and each tile's cycles in them.
  std::vector<std::uint32_t> phases;
  phases.reserve(data.descriptions.size());
  for (const auto& description : data.descriptions) phases.push_back(description.phase);
  std::sort(phases.begin(), phases.end());
  phases.erase(std::unique(phases.begin(), phases.end()), phases.end());
  data.phases = std::move(phases);
  std::vector<std::uint32_t> column_of_step(data.descriptions.size());
  for (std::size_t d = 0; d < data.descriptions.size(); ++d) {
    const auto at = std::lower_bound(data.phases.begin(), data.phases.end(), data.descriptions[d].phase);
    column_of_step[d] = u32(static_cast<std::size_t>(at - data.phases.begin()));
  }
  const std::size_t columns = data.phases.size();
  data.phase_cycles.assign(data.tiles.size() * columns, 0);
  data.phase_begin.assign(columns, std::numeric_limits<std::uint64_t>::max());
  data.phase_end.assign(columns, 0);
  for (std::size_t row = 0; row < data.tiles.size(); ++row) {
    for (std::uint64_t i = data.tile_first[row]; i < data.tile_first[row + 1]; ++i) {
      const std::size_t column = column_of_step[data.steps[i]];
      data.phase_cycles[row * columns + column] += data.cycles[i];
      data.phase_begin[column] = std::min(data.phase_begin[column], data.starts[i]);
      data.phase_end[column] = std::max(data.phase_end[column], data.starts[i] + data.cycles[i]);
    }
  }
  data.phase_median.assign(columns, 0);
  data.phase_slowest.assign(columns, u32(data.tiles.size()));
  std::vector<std::uint64_t> column_cycles;
  for (std::size_t column = 0; column < columns; ++column) {
    column_cycles.clear();
    std::uint64_t most = 0;
    for (std::size_t row = 0; row < data.tiles.size(); ++row) {
      const std::uint64_t cycles = data.phase_cycles[row * columns + column];
      if (cycles == 0) continue;
      column_cycles.push_back(cycles);
      if (cycles > most) {
        most = cycles;
        data.phase_slowest[column] = u32(row);
      }
    }
    if (column_cycles.empty()) continue;
    const auto middle = column_cycles.begin() + static_cast<std::ptrdiff_t>((column_cycles.size() - 1) / 2);
    std::nth_element(column_cycles.begin(), middle, column_cycles.end());
    data.phase_median[column] = *middle;
  }
  return data;
}

namespace {

void append_text_array(fmt::memory_buffer& out, std::span<const std::string> texts) {
  out.push_back('[');
  for (std::size_t i = 0; i < texts.size(); ++i) {
    if (i > 0) out.push_back(',');
    kivo_io::append_json_string(out, texts[i], true);
  }
  out.push_back(']');
}

template <class Numbers>
void append_number_array(fmt::memory_buffer& out, const Numbers& numbers) {
  out.push_back('[');
  bool first = true;
  for (const auto number : numbers) {
    if (!first) out.push_back(',');
    first = false;
    fmt::format_to(std::back_inserter(out), "{}", number);
  }
  out.push_back(']');
}

/// Appends `column` as differences from the value before, signed.
void append_differences(std::string& out, const std::vector<std::uint64_t>& column) {
  std::uint64_t previous = 0;
  for (const std::uint64_t value : column) {
    append_varint(out, zigzag(static_cast<std::int64_t>(value - previous)));
    previous = value;
  }
}

/// The phase columns: numbers as differences, each tile's cycles in each
/// phase row by row, the phases' extents on the card, their median tiles'
/// cycles and their slowest tiles.
std::string glance_bytes(const TimelineData& data) {
  std::string out;
  std::uint32_t previous = 0;
  for (const std::uint32_t phase : data.phases) {
    append_varint(out, phase - previous);
    previous = phase;
  }
  for (const std::uint64_t cycles : data.phase_cycles) append_varint(out, cycles);
  append_differences(out, data.phase_begin);
  for (std::size_t c = 0; c < data.phases.size(); ++c) append_varint(out, data.phase_end[c] - data.phase_begin[c]);
  for (const std::uint64_t median : data.phase_median) append_varint(out, median);
  for (const std::uint32_t row : data.phase_slowest) append_varint(out, row);
  return out;
}

/// Flags of a description record: which fields differ from the description
/// before, and how its metadata is given.
enum : std::uint32_t {
  PHASE_CHANGES = 1U,
  EPOCH_CHANGES = 2U,
  KIND_CHANGES = 4U,
  OPERATION_CHANGES = 8U,
  KERNEL_CHANGES = 16U,
  /// The same names as the list before, some values changed.
  SOME_VALUES_CHANGE = 32U,
  /// A list of its own.
  WHOLE_LIST = 64U,
};
/// Every this many descriptions one is written whole, so that the page can
/// decode any description's metadata from the one before it that is whole.
constexpr std::size_t WHOLE_EVERY = 32;
/// A list with more entries than this is written whole when it changes.
constexpr std::size_t MOST_FLAGGED_ENTRIES = 48;
/// The tiles the page lists by own work, a consistently slow one first.
constexpr std::size_t OWN_WORK_ROWS = 200;
/// The factor of the page's causal profile: each kernel's and tile's work
/// 10 % faster; and the factors the page offers for a kernel.
constexpr double WHAT_IF_FACTOR = 0.9;
constexpr std::array<double, 7> WHAT_IF_FACTORS = {0.5, 0.8, 0.9, 1.1, 1.25, 1.5, 2.0};

/// The descriptions, each a record of its flags and the fields that differ
/// from the description before: the phase as a difference, the epoch, kind,
/// operation and kernel as they are, then its metadata as a bit set of the
/// entries whose value changed followed by the new values, or whole (its
/// length and its (name, value) pairs).
std::string step_bytes(const TimelineData& data) {
  std::string out;
  const TimelineStep* previous = nullptr;
  for (std::size_t d = 0; d < data.descriptions.size(); ++d) {
    const TimelineStep& step = data.descriptions[d];
    const bool whole = previous == nullptr || d % WHOLE_EVERY == 0;
    const auto list = (*data.metadata_lists)[step.metadata];
    const auto before = previous == nullptr ? list : (*data.metadata_lists)[previous->metadata];
    std::uint32_t flags = 0;
    if (whole || step.phase != previous->phase) flags |= PHASE_CHANGES;
    if (whole || step.epoch != previous->epoch) flags |= EPOCH_CHANGES;
    if (whole || step.kind != previous->kind) flags |= KIND_CHANGES;
    if (whole || step.operation != previous->operation) flags |= OPERATION_CHANGES;
    if (whole || step.kernel != previous->kernel) flags |= KERNEL_CHANGES;
    std::uint64_t changed = 0;
    if (whole || list.size() != before.size() || list.size() > MOST_FLAGGED_ENTRIES) {
      if (whole || !std::ranges::equal(list, before)) flags |= WHOLE_LIST;
    } else {
      for (std::size_t k = 0; k < list.size(); ++k) {
        if (list[k].name != before[k].name) {
          flags |= WHOLE_LIST;
          break;
        }
        if (list[k].value != before[k].value) changed |= std::uint64_t{1} << k;
      }
      if ((flags & WHOLE_LIST) == 0 && changed != 0) flags |= SOME_VALUES_CHANGE;
    }
    append_varint(out, flags);
    if ((flags & PHASE_CHANGES) != 0) {
      append_varint(out, zigzag(std::int64_t{step.phase} - (previous == nullptr ? 0 : std::int64_t{previous->phase})));
    }
    if ((flags & EPOCH_CHANGES) != 0) append_varint(out, step.epoch);
    if ((flags & KIND_CHANGES) != 0) append_varint(out, static_cast<std::uint64_t>(step.kind));
    if ((flags & OPERATION_CHANGES) != 0) append_varint(out, step.operation);
    if ((flags & KERNEL_CHANGES) != 0) append_varint(out, step.kernel);
    if ((flags & WHOLE_LIST) != 0) {
      append_varint(out, list.size());
      for (const auto& entry : list) {
        append_varint(out, entry.name);
        append_varint(out, entry.value);
      }
    } else if ((flags & SOME_VALUES_CHANGE) != 0) {
      append_varint(out, changed);
      for (std::size_t k = 0; k < list.size(); ++k) {
        if ((changed >> k & 1U) != 0) append_varint(out, list[k].value);
      }
    }
    previous = &step;
  }
  return out;
}

/// The number of runs of descriptions alike in all but their metadata: the
/// page keeps a step's fields once per run, and each sample's place in its run.
std::size_t label_count(const std::vector<TimelineStep>& descriptions) {
  const auto fields = [](const TimelineStep& s) { return std::tuple(s.phase, s.epoch, s.kind, s.operation, s.kernel); };
  std::size_t count = 0;
  for (std::size_t d = 0; d < descriptions.size(); ++d) {
    if (d == 0 || fields(descriptions[d]) != fields(descriptions[d - 1])) ++count;
  }
  return count;
}

/// The samples as three columns over every tile: the description as a
/// signed difference from the tile's sample before (descriptions lie in
/// phase order, so a tile's next one lies a little further on), the cycles,
/// and the gap from the end of the tile's sample before (signed; a tile's
/// first counts from the origin).
std::string sample_bytes(const TimelineData& data) {
  std::string out;
  out.reserve(data.steps.size() * 5);
  for (std::size_t row = 0; row < data.tiles.size(); ++row) {
    std::int64_t before = 0;
    for (std::uint64_t i = data.tile_first[row]; i < data.tile_first[row + 1]; ++i) {
      append_varint(out, zigzag(std::int64_t{data.steps[i]} - before));
      before = data.steps[i];
    }
  }
  for (const std::uint32_t cycles : data.cycles) append_varint(out, cycles);
  for (std::size_t row = 0; row < data.tiles.size(); ++row) {
    std::uint64_t end = 0;
    for (std::uint64_t i = data.tile_first[row]; i < data.tile_first[row + 1]; ++i) {
      append_varint(out, zigzag(static_cast<std::int64_t>(data.starts[i] - end)));
      end = data.starts[i] + data.cycles[i];
    }
  }
  return out;
}

/// Appends the JSON member "waiting": where the card waits. The run's
/// cycles, each kind of step's cycles over every tile (in ProfileStepKind
/// order), and each rendezvous as a row of RENDEZVOUS_COLUMNS: [phase,
/// epoch, tiles, first arrival, last arrival (cycles from the card's
/// origin), last tile (physical, the first of those that arrived last
/// together), the cycles all tiles waited, the name of the step the last
/// tile ran before it ("" for none), the number of tiles that arrived last
/// together].
void append_waiting(fmt::memory_buffer& json, const ReportColumns& report, const kivo_analysis::CardAnalysis& analysis) {
  const auto out = std::back_inserter(json);
  const auto& kinds = analysis.kind_cycles;
  fmt::format_to(out, R"("waiting":{{"run":{},"kinds":[{},{},{},{}],"rendezvous":[)", analysis.run_cycles, kinds[0],
                 kinds[1], kinds[2], kinds[3]);
  bool first = true;
  for (const kivo_analysis::Meeting& r : analysis.meetings) {
    if (!first) json.push_back(',');
    first = false;
    fmt::format_to(out, "[{},{},{},{},{},{},{},", r.phase, r.epoch, r.tiles, r.first_arrival, r.last_arrival, r.last_tile,
                   r.waited);
    kivo_io::append_json_string(
        json, r.held_by == kivo_analysis::NO_STEP ? std::string_view() : report.text(report.steps[r.held_by].operation),
        true);
    fmt::format_to(out, ",{}]", r.tied);
  }
  json.append(std::string_view("]}"));
}

/// Appends the members of a kind of work by name: "kind" (its ProfileStepKind
/// number), "name" and "kernel" (whether the name is a kernel).
void append_work(fmt::memory_buffer& json, const kivo_analysis::Work& work) {
  fmt::format_to(std::back_inserter(json), R"("kind":{},"name":)", static_cast<unsigned>(work.kind));
  kivo_io::append_json_string(json, work.name, true);
  fmt::format_to(std::back_inserter(json), R"(,"kernel":{})", work.kernel);
}

/// Appends the JSON members "criticalPath", "delayCosts", "ownWork" and
/// "whatIf": what limits the run and what a change would gain, each record
/// by named members.
///
/// - criticalPath: the run, the cycles before its first step ("leadIn") and
///   between its steps ("between"), its cycles by kind, each kind of work on
///   it with its cycles, steps and all its tile time ("tileTime"), and its
///   steps as [tile row, sample] pairs in time order, to mark on the tracks.
/// - delayCosts: the waiting; each kind of work that caused some, with what
///   it caused directly and propagated; each tile that caused some, with
///   the rendezvous it arrived last at and of those the tied ones; the part
///   that goes back to the tiles' different starts.
/// - ownWork: the tiles by own work against the median of each step across tiles, a
///   consistently slow one first (up to OWN_WORK_ROWS).
/// - whatIf: the card's causal profile: the run, all tile time, every
///   kernel with its cycles and the run predicted if its calls took each of
///   "factors" times their cycles, and every tile with its cycles and the run
///   predicted at "tileFactor", the largest gain at that factor first.
void append_analysis(fmt::memory_buffer& json, const ReportColumns& report, const kivo_analysis::CardAnalysis& analysis) {
  const auto out = std::back_inserter(json);
  const auto causal = kivo_analysis::causal_profile(analysis.replay, WHAT_IF_FACTOR);
  // The run predicted for each kernel at each factor, by kernel name.
  std::vector<std::map<std::string, std::uint64_t>> kernel_runs;
  for (const double factor : WHAT_IF_FACTORS) {
    auto& runs = kernel_runs.emplace_back();
    for (const auto& gain : kivo_analysis::causal_profile(analysis.replay, factor, kivo_analysis::Ranked::KernelsOnly).kernels) {
      runs[gain.kernel] = gain.predicted_run;
    }
  }
  const auto& path = analysis.path;
  fmt::format_to(out, R"("criticalPath":{{"run":{},"leadIn":{},"between":{},"endTile":{},"endingTied":{},)"
                      R"("rendezvous":{},"tiedRendezvous":{},"kinds":[{},{},{},{}],"works":[)",
                 path.run_cycles, path.lead_in, path.between, path.end_tile, path.ending_tied, path.rendezvous,
                 path.tied_rendezvous, path.kind_cycles[0], path.kind_cycles[1], path.kind_cycles[2], path.kind_cycles[3]);
  bool first = true;
  for (std::size_t w = 0; w < path.work_cycles.size(); ++w) {
    if (path.work_cycles[w] == 0) continue;
    json.append(std::string_view(first ? "{" : ",{"));
    first = false;
    append_work(json, analysis.works.works[w]);
    fmt::format_to(out, R"(,"cycles":{},"steps":{},"tileTime":{}}})", path.work_cycles[w], path.work_samples[w],
                   analysis.work_cycles[w]);
  }
  json.append(std::string_view(R"(],"steps":[)"));
  for (std::size_t k = 0; k < path.steps.size(); ++k) {
    fmt::format_to(out, "{}{},{}", k == 0 ? "" : ",", path.steps[k].tile, path.steps[k].sample);
  }
  const auto& costs = analysis.costs;
  fmt::format_to(out, R"(]}},"delayCosts":{{"waited":{},"fromStart":{:.0f},"works":[)", costs.waited, costs.from_start);
  first = true;
  for (std::size_t w = 0; w < costs.direct.size(); ++w) {
    if (costs.direct[w] + costs.propagated[w] < 0.5) continue;
    json.append(std::string_view(first ? "{" : ",{"));
    first = false;
    append_work(json, analysis.works.works[w]);
    fmt::format_to(out, R"(,"direct":{:.0f},"propagated":{:.0f}}})", costs.direct[w], costs.propagated[w]);
  }
  json.append(std::string_view(R"(],"tiles":[)"));
  first = true;
  for (std::size_t t = 0; t < costs.tile_caused.size(); ++t) {
    if (costs.tile_caused[t] < 0.5 && costs.last_at[t] == 0) continue;
    fmt::format_to(out, R"({}{{"tile":{},"caused":{:.0f},"lastAt":{},"tiedAt":{}}})", first ? "" : ",",
                   report.tiles[t].physical_tile, costs.tile_caused[t], costs.last_at[t], costs.tied_at[t]);
    first = false;
  }
  json.append(std::string_view(R"(]},"ownWork":[)"));
  const auto own = kivo_analysis::slowest_by_own_work(analysis.tiles);
  for (std::size_t k = 0; k < own.size() && k < OWN_WORK_ROWS; ++k) {
    fmt::format_to(out, R"({}{{"tile":{},"median":{:.4f},"worst":{:.4f},"phase":{},"cycles":{}}})", k == 0 ? "" : ",",
                   own[k].physical_tile, own[k].median_ratio, own[k].worst_ratio, own[k].worst_phase, own[k].cycles);
  }
  // Every kernel at each of WHAT_IF_FACTORS, every tile at WHAT_IF_FACTOR.
  fmt::format_to(out, R"(],"whatIf":{{"run":{},"tileTime":{},"factors":[)", causal.base_run, causal.tile_time);
  for (std::size_t f = 0; f < WHAT_IF_FACTORS.size(); ++f) fmt::format_to(out, "{}{}", f == 0 ? "" : ",", WHAT_IF_FACTORS[f]);
  fmt::format_to(out, R"(],"tileFactor":{},"kernels":[)", causal.factor);
  for (std::size_t k = 0; k < causal.kernels.size(); ++k) {
    json.append(std::string_view(k == 0 ? R"({"name":)" : R"(,{"name":)"));
    kivo_io::append_json_string(json, causal.kernels[k].kernel, true);
    fmt::format_to(out, R"(,"cycles":{},"runs":[)", causal.kernels[k].cycles);
    for (std::size_t f = 0; f < kernel_runs.size(); ++f) {
      fmt::format_to(out, "{}{}", f == 0 ? "" : ",", kernel_runs[f].at(causal.kernels[k].kernel));
    }
    json.append(std::string_view("]}"));
  }
  json.append(std::string_view(R"(],"tiles":[)"));
  for (std::size_t k = 0; k < causal.tiles.size(); ++k) {
    fmt::format_to(out, R"({}{{"tile":{},"cycles":{},"run":{}}})", k == 0 ? "" : ",", causal.tiles[k].tile,
                   causal.tiles[k].cycles, causal.tiles[k].predicted_run);
  }
  json.append(std::string_view("]}"));
}

/// The columns of the rows of the page's tables, named once: the writers
/// write each row in this order, and the page reads each column by its name
/// from the data's "format" (member "columns").
constexpr std::array<std::string_view, 13> STEP_COLUMNS{"phase", "epoch", "kind", "name", "otherNames", "tiles", "samples",
                                                        "min", "median", "p99", "total", "slowest", "kernel"};
constexpr std::array<std::string_view, 14> KERNEL_COLUMNS{
    "kind", "name", "samples", "tiles", "total", "min", "median", "p99", "slowestTile", "slowestPhase", "slowestEpoch",
    "slowestCycles", "slowestTied", "sharedName"};
constexpr std::array<std::string_view, 9> RENDEZVOUS_COLUMNS{"phase", "epoch", "tiles", "firstArrival", "lastArrival",
                                                             "lastTile", "waited", "before", "tied"};

/// Appends the JSON member "format": the flags and limits of the
/// description records, by the names the page's decoders read them by, and
/// the names of the columns of each table's rows ("columns": "steps",
/// "kernels", "rendezvous").
void append_format(fmt::memory_buffer& json) {
  fmt::format_to(std::back_inserter(json),
                 R"("format":{{"phaseChanges":{},"epochChanges":{},"kindChanges":{},"operationChanges":{},)"
                 R"("kernelChanges":{},"someValuesChange":{},"wholeList":{},"wholeEvery":{},"mostFlaggedEntries":{},)",
                 PHASE_CHANGES, EPOCH_CHANGES, KIND_CHANGES, OPERATION_CHANGES, KERNEL_CHANGES, SOME_VALUES_CHANGE,
                 WHOLE_LIST, WHOLE_EVERY, MOST_FLAGGED_ENTRIES);
  const auto names = [&json](std::string_view table, std::span<const std::string_view> columns, bool first) {
    fmt::format_to(std::back_inserter(json), R"({}"{}":[)", first ? "" : ",", table);
    for (std::size_t k = 0; k < columns.size(); ++k) {
      if (k > 0) json.push_back(',');
      kivo_io::append_json_string(json, columns[k], true);
    }
    json.push_back(']');
  };
  json.append(std::string_view(R"("columns":{)"));
  names("steps", STEP_COLUMNS, true);
  names("kernels", KERNEL_COLUMNS, false);
  names("rendezvous", RENDEZVOUS_COLUMNS, false);
  json.append(std::string_view("}}"));
}

}  // namespace

TimelineParts timeline_parts(const TimelineData& data) {
  return {glance_bytes(data), step_bytes(data), sample_bytes(data)};
}

void append_timeline_members(fmt::memory_buffer& json, const TimelineData& data) {
  const std::vector<std::int32_t> logical_of = kivo_exchange::Topology::k770().physical_to_logical();
  std::vector<std::int32_t> logical;
  logical.reserve(data.tiles.size());
  for (const std::uint32_t physical : data.tiles) {
    logical.push_back(physical < logical_of.size() ? logical_of[physical] : -1);
  }
  std::vector<std::uint64_t> counts;
  counts.reserve(data.tiles.size());
  for (std::size_t row = 0; row < data.tiles.size(); ++row) counts.push_back(data.tile_first[row + 1] - data.tile_first[row]);

  const auto out = std::back_inserter(json);
  fmt::format_to(out, R"("clockHz":{},"samples":{},"descriptions":{},"labels":{},"metadataLists":{},"tiles":)",
                 data.clock_hz, data.steps.size(), data.descriptions.size(), label_count(data.descriptions),
                 data.metadata_lists->size());
  append_number_array(json, data.tiles);
  json.append(std::string_view(R"(,"logical":)"));
  append_number_array(json, logical);
  json.append(std::string_view(R"(,"counts":)"));
  append_number_array(json, counts);
  fmt::format_to(out, R"(,"phaseCount":{},"kinds":["Exchange","Compute","Synchronization","Idle"],"texts":)",
                 data.phases.size());
  append_text_array(json, data.texts);
  json.push_back(',');
  append_format(json);
  json.push_back(',');
}

kivo::Result<TimelinePageFigures> write_timeline_page(const std::filesystem::path& path, const ReportColumns& report,
                                                      const TimelinePageOptions& options) {
  KIVO_TRY(const auto data, timeline_data(report));
  KIVO_TRY(const auto analysis, kivo_analysis::analyse_card(report));

  fmt::memory_buffer json;
  const auto out = std::back_inserter(json);
  json.append(std::string_view(R"({"title":)"));
  kivo_io::append_json_string(json, options.title, true);
  json.append(std::string_view(R"(,"mapPage":)"));
  kivo_io::append_json_string(json, options.map_page, true);
  json.append(std::string_view(R"(,"comparePage":)"));
  kivo_io::append_json_string(json, options.compare_page, true);
  json.push_back(',');
  append_timeline_members(json, data);
  // The step table: one row per step of the program and kind of work in it
  // across the card, each a row of STEP_COLUMNS: [phase, epoch, kind, name, other names, tiles,
  // samples, min, median, p99, total, [slowest tile, its cycles, ...],
  // kernel ("" for none)]. The kernel came last, after the rows' first
  // form: readers of that form find every element where it was.
  json.append(std::string_view(R"("stats":[)"));
  bool first = true;
  for (const StepStatistics& step : step_statistics(report)) {
    if (!first) json.push_back(',');
    first = false;
    fmt::format_to(out, "[{},{},{},", step.phase, step.epoch, static_cast<unsigned>(step.kind));
    kivo_io::append_json_string(json, step.name, true);
    fmt::format_to(out, ",{},{},{},{},{},{},{},[", step.other_names, step.tiles, step.samples, step.min, step.median,
                   step.p99, step.total);
    for (std::size_t i = 0; i < step.slowest.size(); ++i) {
      fmt::format_to(out, "{}{},{}", i == 0 ? "" : ",", step.slowest[i].first, step.slowest[i].second);
    }
    json.append(std::string_view("],"));
    kivo_io::append_json_string(json, step.kernel, true);
    json.push_back(']');
  }
  // The kernel table: one row per kind of work across every phase, each a
  // row of KERNEL_COLUMNS: [kind, kernel (or for steps without one their operation's name with "*"
  // for every number), samples, tiles, total, min, median, p99, slowest
  // sample's physical tile, its phase, its epoch, its cycles, the samples
  // that took as many cycles, the name its steps share (numbers starred only
  // where they differ)]. The shared name came last, after the rows' first
  // form.
  json.append(std::string_view(R"(],"kernels":[)"));
  first = true;
  for (const KernelStatistics& work : kernel_statistics(report)) {
    if (!first) json.push_back(',');
    first = false;
    fmt::format_to(out, "[{},", static_cast<unsigned>(work.kind));
    kivo_io::append_json_string(json, work.name, true);
    fmt::format_to(out, ",{},{},{},{},{},{},{},{},{},{},{},", work.samples, work.tiles, work.total, work.min,
                   work.median, work.p99, work.slowest.tile, work.slowest.phase, work.slowest.epoch, work.slowest.cycles,
                   work.slowest.tied);
    kivo_io::append_json_string(json, work.shared_name, true);
    json.push_back(']');
  }
  json.append(std::string_view("],"));
  append_waiting(json, report, analysis);
  json.push_back(',');
  append_analysis(json, report, analysis);
  json.push_back(',');

  // The glance travels first, so that the page draws it while the rest loads.
  const TimelineParts bytes_of = timeline_parts(data);
  const std::initializer_list<PageBytes> parts = {
      {"glance", bytes_of.glance}, {"steps", bytes_of.steps}, {"samples", bytes_of.samples}};
  append_part_sizes(json, parts);
  json.push_back('}');
  KIVO_TRY_VOID(write_page(path, detail::TIMELINE_FRAME, options.title,
                           {{"DATA", std::string_view(json.data(), json.size())},
                            {"SCRIPT", {}, {}, detail::TIMELINE_SCRIPT},
                            {"PIECES", {}, [&parts](kivo_io::AtomicFile& file) { return write_pieces(file, parts); }}}));
  std::error_code ignored;
  const auto bytes = std::filesystem::file_size(path, ignored);
  return TimelinePageFigures{data.tiles.size(), data.steps.size(), data.descriptions.size(),
                             bytes == static_cast<std::uintmax_t>(-1) ? 0 : bytes};
}

}  // namespace kivo_report
