/*
 * Reduces the tool's results to small blocks of labelled text, one function per kind of result.
 * Most of them walk the tiles once, gather one figure per tile into a vector, and pass it to
 * `spread` for a min/median/max line and to `largest` to name the top tiles. Layouts and reports
 * come in two representations, whose overloads feed one shared formatter each, so the wording
 * stays the same. Nothing is kept between calls and no order of calls is needed; the functions
 * only read their inputs and return a string for the caller to print.
 */
#include "kivo_report/summaries.hpp"

#include <algorithm>
#include <initializer_list>
#include <limits>
#include <map>
#include <numeric>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "kivo_records/step_numbering.hpp"
#include "kivo_analysis/card_clock.hpp"
#include "kivo_analysis/step_group.hpp"
#include "kivo_report/text_table.hpp"
#include "kivo_runtime/gap_packing.hpp"
#include "kivo_runtime/memory_map.hpp"

namespace kivo_report {
namespace {

using kivo_runtime::AddressRange;

std::string show(const Spread& figures) {
  return fmt::format("min {} / median {} / max {}", figures.min, figures.median, figures.max);
}

// The position in `values` is printed as the tile number, so `values` must hold one figure per
// tile in tile order. With values {5, 9, 9}, count 2 and unit "bytes" the text is "tile 1 (9
// bytes), tile 2 (9 bytes)".
std::string show_tiles(std::span<const std::uint64_t> values, std::size_t count, std::string_view unit) {
  std::string text;
  for (const std::size_t tile : largest(values, count)) {
    if (!text.empty()) text += ", ";
    text += fmt::format("tile {} ({} {})", tile, values[tile], unit);
  }
  return text.empty() ? "none" : text;
}

// Bytes of [TILE_MEMORY_BASE, end of tile memory) that `ranges` cover.
std::uint64_t covered_bytes(std::vector<AddressRange> ranges) {
  constexpr std::uint32_t base = kivo_runtime::TILE_MEMORY_BASE;
  constexpr std::uint32_t end = base + kivo_runtime::TILE_MEMORY_SIZE;
  std::uint64_t total = 0;
  // Merging comes first so that a byte claimed by two ranges counts once: [base, base+16) and
  // [base+8, base+24) cover 24 bytes, not 32. The sum relies on the merged ranges being disjoint.
  for (const AddressRange& range : kivo_runtime::merge_ranges(std::move(ranges))) {
    const std::uint32_t start = std::max(range.start, base);
    const std::uint32_t stop = std::min(range.end, end);
    // Clipping a range that lies wholly outside tile memory leaves `stop` at or below `start`.
    // Without this test the unsigned subtraction would wrap to a huge length.
    if (stop > start) total += stop - start;
  }
  return total;
}

// The sum of `terms`, or the largest number when it does not fit.
std::uint64_t saturating_sum(std::initializer_list<std::uint64_t> terms) {
  std::uint64_t sum = 0;
  for (const std::uint64_t term : terms) {
    // The room left is tested before adding, because a wrapped sum could no longer be told from a
    // valid one. `sum` never exceeds the maximum, so the subtraction cannot wrap.
    if (term > std::numeric_limits<std::uint64_t>::max() - sum) return std::numeric_limits<std::uint64_t>::max();
    sum += term;
  }
  return sum;
}

}  // namespace

// Takes the values by copy because it sorts them; the caller's vector keeps its tile order, which
// `largest` may still need.
Spread spread(std::vector<std::uint64_t> values) {
  if (values.empty()) return {};
  std::sort(values.begin(), values.end());
  // The index (n - 1) / 2 picks the lower middle: {4, 1, 3, 2} sorts to 1, 2, 3, 4 and gives index
  // 1, so the median is 2. The early return for an empty vector keeps n - 1 from wrapping and
  // front() from reading nothing.
  return {values.front(), values[(values.size() - 1) / 2], values.back()};
}

std::vector<std::size_t> largest(std::span<const std::uint64_t> values, std::size_t count) {
  std::vector<std::size_t> order(values.size());
  std::iota(order.begin(), order.end(), std::size_t{0});
  // Asking for more entries than there are returns them all; unclamped, the middle iterator below
  // would pass the end.
  count = std::min(count, order.size());
  // Sorts indexes rather than values, and only the first `count` places, since the rest are
  // dropped afterwards.
  std::partial_sort(order.begin(), order.begin() + static_cast<std::ptrdiff_t>(count), order.end(),
                    [&](std::size_t left, std::size_t right) {
                      // partial_sort is not stable, so equal values need the index as a second key
                      // to come out in a fixed order.
                      return values[left] != values[right] ? values[left] > values[right] : left < right;
                    });
  order.resize(count);
  return order;
}

// Gathers every occupied range of a tile into one list and subtracts the bytes they cover together
// from the tile's memory. Ranges may overlap or come in any order, since `covered_bytes` merges
// and clips them. The length of `tile_inputs` sets how many tiles the result has.
std::vector<std::uint64_t> free_bytes_per_tile(const kivo_runtime::ExecutableGraph& graph,
                                               std::span<const kivo_records::TileInputs> tile_inputs,
                                               const kivo_records::PlacementResult& placement) {
  const std::size_t tiles = tile_inputs.size();
  std::vector<std::vector<AddressRange>> taken(tiles);
  for (const auto& allocation : graph.schedule.allocations) {
    // An allocation on a tile without inputs has no slot in `taken` and is left out.
    if (allocation.tile >= tiles) continue;
    // The end is computed in 64 bits and then capped, as a 32-bit sum could wrap below the start.
    // Address 0xFFFFFFF0 with size 0x20 ends at 0x100000010 and is stored as 0xFFFFFFFF.
    const std::uint64_t end = std::uint64_t{allocation.address} + allocation.size;
    taken[allocation.tile].push_back(
        AddressRange{allocation.address, static_cast<std::uint32_t>(std::min<std::uint64_t>(end, UINT32_MAX))});
  }
  std::vector<std::uint64_t> free(tiles);
  for (std::size_t tile = 0; tile < tiles; ++tile) {
    const auto& inputs = tile_inputs[tile];
    auto& ranges = taken[tile];
    ranges.push_back(kivo_runtime::RESERVED_HEADER);
    ranges.push_back(kivo_runtime::RESERVED_BLOCK);
    // The runtime area starts at the same address on each tile, but its end comes from that tile's
    // inputs.
    ranges.push_back(AddressRange{kivo_runtime::RUNTIME_START, inputs.runtime_end});
    ranges.insert(ranges.end(), inputs.additional_reserved.begin(), inputs.additional_reserved.end());
    // The placement may hold fewer tiles than `tile_inputs`; the remaining ones are charged only
    // for allocations and reserved areas.
    if (tile < placement.tiles.size()) {
      const auto& placed = placement.tiles[tile];
      ranges.insert(ranges.end(), placed.data.used.begin(), placed.data.used.end());
      if (placed.executable) {
        ranges.insert(ranges.end(), placed.executable->elements.begin(), placed.executable->elements.end());
      }
    }
    // The covered bytes are clipped to tile memory and counted once, so they cannot exceed
    // TILE_MEMORY_SIZE and the difference does not wrap. The list is moved out because it is not
    // read again.
    free[tile] = kivo_runtime::TILE_MEMORY_SIZE - covered_bytes(std::move(ranges));
  }
  return free;
}

// Sweeps over the phases in order, keeping a running total of live bytes and remembering its
// highest value, instead of testing each phase against each region.
std::uint64_t peak_live_bytes(const kivo_package::memory_profile::TileMemory& tile) {
  // Lifetime starts add a region's bytes and ends take them away; at equal
  // phases the ends come first.
  std::vector<std::pair<std::uint64_t, std::int64_t>> changes;
  changes.reserve(2 * tile.regions.size());
  for (const auto& region : tile.regions) {
    // A region whose lifetime is empty or reversed is live at no phase. Letting a reversed one
    // through would subtract its bytes before adding them and lower the total in between.
    if (region.live_until <= region.live_from) continue;
    changes.emplace_back(region.live_from, std::int64_t{region.size});
    changes.emplace_back(region.live_until, -std::int64_t{region.size});
  }
  // Pairs sort by phase and then by signed change, which puts the negative ends before the starts.
  // With 100 bytes live over [0, 5) and 60 over [5, 9), the total runs 100, 0, 60, 0 and the peak
  // is 100; starts first would give 160.
  std::sort(changes.begin(), changes.end());
  std::int64_t live = 0;
  std::int64_t peak = 0;
  for (const auto& change : changes) {
    live += change.second;
    peak = std::max(peak, live);
  }
  // `peak` starts at zero and only rises, so the cast to unsigned does not change its value.
  return static_cast<std::uint64_t>(peak);
}

std::string summarize_program(const kivo_records::Program& program) {
  const auto& schedule = program.graph.schedule;
  std::size_t exchange_phases = 0;
  for (const auto& phase : schedule.phases) {
    // Whatever is not an exchange is reported as compute, by subtraction in the text below. A new
    // kind of phase would therefore be counted as compute until it gets its own test here.
    exchange_phases += std::holds_alternative<kivo_compiler::Phase::Exchange>(phase.kind) ? 1U : 0U;
  }
  std::vector<std::uint64_t> steps;
  // Sized by tile program, so a tile without allocations stays in the spread as zero and can pull
  // the minimum down.
  std::vector<std::uint64_t> allocations(program.tile_programs.size());
  for (const auto& lowered : program.tile_programs) steps.push_back(lowered.steps.size());
  for (const auto& allocation : schedule.allocations) {
    // Allocations on tiles beyond the tile programs are missing from the per-tile figures, but
    // still count in the "in all" number, which is the size of the schedule's list.
    if (allocation.tile < allocations.size()) ++allocations[allocation.tile];
  }
  // The 64-bit initial value sets the type that accumulate adds in; a plain 0 would make it add in
  // int.
  const std::uint64_t total_steps = std::accumulate(steps.begin(), steps.end(), std::uint64_t{0});
  return fmt::format(
      "tiles             {}\n"
      "phases            {} ({} exchange, {} compute)\n"
      "lowered steps     {} in all; per tile {}\n"
      "allocations       {} in all; per tile {}\n"
      "host bindings     {} inputs, {} outputs\n",
      schedule.tile_count, schedule.phases.size(), exchange_phases, schedule.phases.size() - exchange_phases,
      total_steps, show(spread(steps)), schedule.allocations.size(), show(spread(allocations)),
      program.graph.host_inputs.size(), program.graph.host_outputs.size());
}

std::string summarize_placement(const kivo_runtime::ExecutableGraph& graph,
                                std::span<const kivo_records::TileInputs> tile_inputs,
                                const kivo_records::PlacementResult& placement) {
  std::vector<std::uint64_t> data_bytes;
  std::vector<std::uint64_t> code_elements;
  for (const auto& tile : placement.tiles) {
    std::uint64_t used = 0;
    // The lengths are added without merging, so the figure is exact only while a tile's used
    // ranges do not overlap.
    for (const auto& range : tile.data.used) used += range.length();
    data_bytes.push_back(used);
    // Only tiles with code of their own enter this spread; the others are skipped rather than
    // counted as zero. The figure is shown only when there is no common base.
    if (tile.executable) code_elements.push_back(tile.executable->elements.size());
  }
  const auto free = free_bytes_per_tile(graph, tile_inputs, placement);
  std::string code = placement.common_code_base
                         ? fmt::format("common base 0x{:x} on every tile", *placement.common_code_base)
                         : fmt::format("no common base; packed per tile, ranges of elements per tile {}",
                                       show(spread(code_elements)));
  return fmt::format(
      "tiles             {}\n"
      "executable code   {}\n"
      "static data bytes per tile {}\n"
      "free bytes        per tile {}\n"
      "fullest tiles     {}\n",
      placement.tiles.size(), code, show(spread(data_bytes)), show(spread(free)),
      [&] {
        // Turns free bytes back into used bytes so that `largest` picks the fullest tiles first.
        // The figure includes allocations and reserved areas as well as what the placement added,
        // so it can be far above the static data line.
        std::vector<std::uint64_t> used(free.size());
        for (std::size_t i = 0; i < free.size(); ++i) used[i] = kivo_runtime::TILE_MEMORY_SIZE - free[i];
        return show_tiles(used, 3, "bytes used");
      }());
}

std::string summarize_templates(std::span<const kivo_records::TileInputs> tile_inputs,
                                const kivo_records::TemplatesResult& templates) {
  std::uint64_t plans = 0;
  std::uint64_t templated_steps = 0;
  std::uint64_t covered_steps = 0;
  std::uint64_t record_words = 0;
  std::uint64_t patch_entries = 0;
  std::uint64_t runs = 0;
  std::uint64_t iterations = 0;
  std::vector<std::uint64_t> advance;
  // Walks by index because each tile's result is paired with the entry of `tile_inputs` at the
  // same position.
  for (std::size_t index = 0; index < templates.tiles.size(); ++index) {
    const auto& tile = templates.tiles[index];
    for (const auto& plan : tile.templates.plans) {
      ++plans;
      templated_steps += plan.steps.size();
      // `plan.steps` counts the shared steps once, while the instance ranges count the lowered
      // steps they stand for. A plan of 10 steps whose ranges have lengths 10, 10 and 10 adds 10
      // to the one total and 30 to the other.
      for (const auto& range : plan.instance_steps) covered_steps += range.length();
      for (const auto& record : plan.records) record_words += record.size();
      for (const auto& patch : plan.patches) patch_entries += patch.size();
    }
    runs += tile.runs.runs.size();
    for (const auto& run : tile.runs.runs) iterations += run.iterations;
    const std::uint32_t start = index < tile_inputs.size() ? tile_inputs[index].template_cursor : 0;
    // The advance is the distance from the tile's starting cursor to the cursor after its runs:
    // 0x4800 to 0x5000 gives 2048 bytes. A tile without inputs starts from 0, and a cursor below
    // its start counts as 0 instead of wrapping.
    advance.push_back(tile.runs.cursor >= start ? tile.runs.cursor - start : 0);
  }
  return fmt::format(
      "tiles             {}\n"
      "templates         {}: {} shared steps stand for {} lowered steps\n"
      "records           {} words; patches {} entries\n"
      "compacted runs    {} covering {} exchange/compute pairs\n"
      "cursor advance    bytes per tile {}\n"
      "most memory       {}\n",
      templates.tiles.size(), plans, templated_steps, covered_steps, record_words, patch_entries, runs, iterations,
      show(spread(advance)), show_tiles(advance, 3, "bytes"));
}

// Does the work of `show_tiles` for a profile, whose entries carry their own tile numbers.
// `largest` returns positions in `profile.tiles`, and each must be looked up there before it is
// printed, as position and logical number may differ.
std::string highest_peak_tiles(const kivo_package::memory_profile::MemoryProfile& profile, std::size_t count,
                               std::string_view unit) {
  std::vector<std::uint64_t> peak;
  peak.reserve(profile.tiles.size());
  for (const auto& tile : profile.tiles) peak.push_back(peak_live_bytes(tile));
  std::string text;
  for (const std::size_t index : largest(peak, count)) {
    if (!text.empty()) text += ", ";
    text += fmt::format("tile {} ({} {})", profile.tiles[index].logical_tile, peak[index], unit);
  }
  return text.empty() ? "none" : text;
}

std::string summarize_memory(const kivo_package::memory_profile::MemoryProfile& profile) {
  std::vector<std::uint64_t> regions;
  std::vector<std::uint64_t> peak;
  std::uint64_t total_regions = 0;
  // `regions` and `peak` get one entry for each tile, including tiles without regions, which count
  // as zero in both spreads.
  for (const auto& tile : profile.tiles) {
    regions.push_back(tile.regions.size());
    peak.push_back(peak_live_bytes(tile));
    total_regions += tile.regions.size();
  }
  return fmt::format(
      "tiles             {}\n"
      "regions           {} in all; per tile {}\n"
      "peak bytes live   per tile {}\n"
      "fullest tiles     {}\n",
      profile.tiles.size(), total_regions, show(spread(regions)), show(spread(peak)),
      highest_peak_tiles(profile, 3, "bytes at peak"));
}

namespace {

/// The summary of a layout whose tile t has `step_count(t)` steps, its
/// samples at `file_offset(t)`, shared boundaries or not.
template <class Tiles, class Count>
std::string layout_summary(std::uint64_t output_offset, const Tiles& tiles, Count&& step_count) {
  std::vector<std::uint64_t> steps;
  std::uint64_t total = 0;
  // Starting from the offset means that a layout without tiles is reported as ending there.
  std::uint64_t end = output_offset;
  for (const auto& tile : tiles) {
    const std::uint64_t count = step_count(tile);
    steps.push_back(count);
    total += count;
    // A layout the layer built has regions whose sizes fit in 64 bits; one
    // that does not is shown as ending at the largest size.
    const auto size = kivo_runtime::profile_sample_size(count, tile.boundary_samples);
    // The result reaches to the furthest end of any tile's samples, so a maximum is taken, not a
    // sum, and the tiles may be in any file order. With an output offset of 64 and two tiles of
    // 100 bytes at file offsets 0 and 100, the ends are 164 and 264 and the text shows 264 bytes.
    end = std::max(end, size ? saturating_sum({output_offset, tile.file_offset, *size})
                             : std::numeric_limits<std::uint64_t>::max());
  }
  return fmt::format(
      "tiles             {}\n"
      "profiled steps    {} in all; per tile {}\n"
      "host result       {} bytes of cycle samples\n",
      tiles.size(), total, show(spread(steps)), end);
}

}  // namespace

// Both overloads pass their own layout type to the same template, which needs `boundary_samples`
// and `file_offset` on each tile; the step count comes through the lambda.
std::string summarize_layout(const kivo_runtime::ProfileLayout& layout) {
  return layout_summary(layout.output_offset, layout.tiles, [](const auto& tile) { return tile.steps.size(); });
}

std::string summarize_layout(const kivo_records::LayoutColumns& layout) {
  return layout_summary(layout.output_offset, layout.tiles, [](const auto& tile) { return tile.steps.size(); });
}

namespace {

/// The span of one tile's samples in cycles: the device's counter is 32 bits
/// wide and may wrap, so each difference is taken modulo 2^32, and the span
/// is their sum. `start(i)` and `end(i)` give sample i's counts.
template <class Start, class End>
std::uint64_t tile_span(std::size_t samples, Start&& start, End&& end) {
  std::uint64_t span = 0;
  for (std::size_t i = 0; i < samples; ++i) {
    // Adding up short differences lets the span grow past 2^32, which last end minus first start
    // could not show. It holds as long as no single sample or gap lasts a full turn of the
    // counter. Samples 4294967290 to 10 and 30 to 50 give 16 + 20 for the samples and 20 for the
    // gap, 56 in all.
    span += kivo_analysis::counter_cycles(start(i), end(i));
    // The time between two samples belongs to the span too. The last sample has no successor, and
    // the test keeps `start(i + 1)` within range.
    if (i + 1 < samples) span += kivo_analysis::counter_cycles(end(i), start(i + 1));
  }
  return span;
}

/// The summary of a report from each tile's physical number, span and samples.
std::string report_summary(std::uint64_t clock_hz, const std::vector<std::uint32_t>& physical,
                           const std::vector<std::uint64_t>& cycles, std::uint64_t samples) {
  // The longest span is the last rendezvous's doing more than the tile's:
  // it names the tile and how many share that span, not a slow tile.
  std::string longest = "none";
  // `physical` and `cycles` run in parallel, one entry per tile, so an index found in one names
  // the tile in the other. Without tiles `largest` would return an empty list, and front() on it
  // is undefined.
  if (!cycles.empty()) {
    const std::size_t index = largest(cycles, 1).front();
    const auto tied = static_cast<std::size_t>(std::count(cycles.begin(), cycles.end(), cycles[index]));
    longest = fmt::format("{} cycles, physical tile {}", cycles[index], physical[index]);
    // The count includes the tile already named, hence the minus one. For cycles {700, 900, 900}
    // the text names the tile at index 1 and adds "1 more tiles".
    if (tied > 1) longest += fmt::format(" and {} more tiles of the same span", tied - 1);
  }
  return fmt::format(
      "tiles             {}\n"
      "samples           {}\n"
      "cycles per tile   {} at {} Hz\n"
      "longest span      {}\n",
      physical.size(), samples, show(spread(cycles)), clock_hz, longest);
}

}  // namespace

std::string summarize_report(const kivo_records::ReportColumns& report) {
  std::vector<std::uint32_t> physical;
  std::vector<std::uint64_t> cycles;
  std::uint64_t samples = 0;
  for (const auto& tile : report.tiles) {
    const auto& start = tile.samples.start_cycle;
    const auto& end = tile.samples.end_cycle;
    physical.push_back(tile.physical_tile);
    // Starts and ends are separate columns matched by index. The number of samples is taken from
    // the starts, so the end column must be at least as long.
    cycles.push_back(tile_span(start.size(), [&](std::size_t i) { return start[i]; }, [&](std::size_t i) { return end[i]; }));
    samples += start.size();
  }
  return report_summary(report.clock_hz, physical, cycles, samples);
}

std::string summarize_report(const kivo_package::ProfileReport& report) {
  std::vector<std::uint32_t> physical;
  std::vector<std::uint64_t> cycles;
  std::uint64_t samples = 0;
  for (const auto& tile : report.tiles) {
    const auto& list = tile.samples;
    physical.push_back(tile.physical_tile);
    // Here each sample holds both its counts, so the accessors index one list; the arithmetic is
    // the same as for the columns.
    cycles.push_back(tile_span(list.size(), [&](std::size_t i) { return list[i].start_cycle; },
                               [&](std::size_t i) { return list[i].end_cycle; }));
    samples += list.size();
  }
  return report_summary(report.clock_hz, physical, cycles, samples);
}

std::string summarize_steps(const kivo_records::ReportColumns& report, std::size_t top) {
  // Names are cut to what a terminal line can hold beside the figures.
  constexpr std::size_t name_width = 46;
  constexpr std::size_t kernel_width = 20;
  using Align = TextTable::Align;
  auto statistics = step_statistics(report);
  // Cutting the tail keeps the rows with the most cycles only because `step_statistics` returns
  // them in that order. `top` applies to each table separately, so up to twice as many rows
  // appear.
  if (statistics.size() > top) statistics.resize(top);
  TextTable steps({{"phase", Align::Right},
                   {"epoch", Align::Right},
                   {"kind", Align::Left},
                   {"step", Align::Left, name_width},
                   {"kernel", Align::Left, kernel_width},
                   {"tiles", Align::Right},
                   {"min", Align::Right},
                   {"median", Align::Right},
                   {"p99", Align::Right},
                   {"slowest tiles (physical)", Align::Left}});
  for (const StepStatistics& step : statistics) {
    std::string slowest;
    for (const auto& [tile, cycles] : step.slowest) {
      if (!slowest.empty()) slowest += ", ";
      slowest += fmt::format("{} ({})", tile, cycles);
    }
    // The tie is mentioned only when more samples share the top figure than tiles are listed,
    // since otherwise the list can show it by itself. With three tiles listed and 8 samples tied
    // at 1200, "; 8 samples tie at 1200" is appended. The second test guards front().
    if (step.slowest_tied > step.slowest.size() && !step.slowest.empty()) {
      slowest += fmt::format("; {} samples tie at {}", step.slowest_tied, step.slowest.front().second);
    }
    std::string name = step.name;
    // A row shows one name; the others that fall into the same group are only counted.
    if (step.other_names > 0) name += fmt::format(" (+{} more)", step.other_names);
    // The cells must follow the order of the column headings above, so a new column needs a change
    // in both places.
    steps.add({fmt::format("{}", step.phase), fmt::format("{}", step.epoch),
               std::string(kivo_package::profile_step_kind_name(step.kind)), std::move(name),
               step.kernel.empty() ? "-" : step.kernel, fmt::format("{}", step.tiles), fmt::format("{}", step.min),
               fmt::format("{}", step.median), fmt::format("{}", step.p99), std::move(slowest)});
  }
  auto kernels = kernel_statistics(report);
  // As with the steps, the cut depends on the statistics arriving with the most cycles first.
  if (kernels.size() > top) kernels.resize(top);
  TextTable works({{"kind", Align::Left},
                   {"kernel, or step without one", Align::Left, name_width},
                   {"samples", Align::Right},
                   {"tiles", Align::Right},
                   {"total", Align::Right},
                   {"min", Align::Right},
                   {"median", Align::Right},
                   {"p99", Align::Right},
                   {"slowest sample (physical tile)", Align::Left}});
  for (const KernelStatistics& work : kernels) {
    std::string slowest = fmt::format("{} in phase {} epoch {} ({})", work.slowest.tile, work.slowest.phase,
                                      work.slowest.epoch, work.slowest.cycles);
    // `tied` counts the slowest sample itself, so 1 means that it stands alone and nothing is
    // added.
    if (work.slowest.tied > 1) slowest += fmt::format("; {} samples tie at {}", work.slowest.tied, work.slowest.cycles);
    works.add({std::string(kivo_package::profile_step_kind_name(work.kind)), work.name, fmt::format("{}", work.samples),
               fmt::format("{}", work.tiles), fmt::format("{}", work.total), fmt::format("{}", work.min),
               fmt::format("{}", work.median), fmt::format("{}", work.p99), std::move(slowest)});
  }
  return steps.render() + "\nkernels across phases\n" + works.render();
}

}  // namespace kivo_report
