/*
 * Turns the text of `--tiles` and `--phases` into a TraceSelection, then tests that selection
 * against a report. parse_selection hands each non-empty text to its own parser, and both parsers
 * read their numbers through parse_number, so a bad number is worded alike in either.
 * check_selection comes second and needs the parsed selection together with the texts it came
 * from, which it only quotes in messages. Failures travel back as kivo::Result values that carry
 * the finished message.
 */
#include "kivo_cli/selection.hpp"

#include <algorithm>
#include <charconv>
#include <optional>

namespace kivo_cli {
namespace {

// Accepts `text` only when from_chars consumes it whole: "12x" stops at the x, "4294967296"
// overflows 32 bits, and signs or spaces are no digits. `what` and `whole` serve the message
// alone, so the user sees the full option text beside the bad piece.
kivo::Result<std::uint32_t> parse_number(std::string_view text, std::string_view what, std::string_view whole) {
  std::uint32_t value = 0;
  const auto* end = text.data() + text.size();
  const auto [stop, error] = std::from_chars(text.data(), end, value);
  if (text.empty() || error != std::errc() || stop != end) {
    return kivo::fail("{} {}: \"{}\" is not a number below 2^32", what, whole, text);
  }
  return value;
}

/// The phases from the report's first to just past its last sampled one.
std::optional<std::pair<std::uint32_t, std::uint64_t>> sampled_phases(const kivo_records::ReportColumns& report) {
  std::optional<std::pair<std::uint32_t, std::uint64_t>> span;
  for (const auto& tile : report.tiles) {
    for (const std::uint32_t step : tile.samples.step) {
      const std::uint32_t phase = report.steps[step].phase;
      // The end is kept in 64 bits because one past phase 4294967295 would wrap to 0 in 32.
      // Samples in phases 2, 5 and 9 give 2 and 10.
      if (!span) span.emplace(phase, std::uint64_t{phase} + 1);
      span->first = std::min(span->first, phase);
      span->second = std::max(span->second, std::uint64_t{phase} + 1);
    }
  }
  return span;
}

}  // namespace

kivo::Result<std::vector<kivo_report::TileSpan>> parse_tile_list(std::string_view list) {
  std::vector<kivo_report::TileSpan> spans;
  std::string_view rest = list;
  if (rest.empty()) return kivo::fail("tile list is empty");
  while (true) {
    const std::size_t comma = rest.find(',');
    // Without a comma, substr(0, npos) takes all that is left, so the last item needs no case of
    // its own. The same holds for the dash below: "64" is read whole and becomes the span 64 to
    // 64.
    const std::string_view item = rest.substr(0, comma);
    const std::size_t dash = item.find('-');
    KIVO_TRY(const std::uint32_t first, parse_number(item.substr(0, dash), "tile list", list));
    std::uint32_t last = first;
    if (dash != std::string_view::npos) {
      // Splitting at the first dash leaves "2-3" here for "1-2-3", which parse_number refuses.
      KIVO_TRY(last, parse_number(item.substr(dash + 1), "tile list", list));
    }
    if (last < first) return kivo::fail("tile list {}: range {} runs backwards", list, item);
    spans.push_back({first, last});
    if (comma == std::string_view::npos) break;
    // After a trailing comma `rest` is empty, and the next round refuses it as a number; "1," is
    // therefore an error and not the list "1".
    rest = rest.substr(comma + 1);
  }
  return spans;
}

kivo::Result<std::pair<std::uint32_t, std::uint32_t>> parse_phase_range(std::string_view range) {
  const std::size_t colon = range.find(':');
  if (colon == std::string_view::npos) return kivo::fail("phase range {}: expected START:END", range);
  KIVO_TRY(const std::uint32_t start, parse_number(range.substr(0, colon), "phase range", range));
  KIVO_TRY(const std::uint32_t end, parse_number(range.substr(colon + 1), "phase range", range));
  // END is excluded, so equal bounds would select no phase and are refused as well.
  if (start >= end) return kivo::fail("phase range {}: START must be below END", range);
  return std::pair{start, end};
}

// An empty text leaves its member unset, which check_selection takes as no restriction. Tiles are
// parsed first, so their error is the one returned when both texts are bad.
kivo::Result<kivo_report::TraceSelection> parse_selection(std::string_view tiles, std::string_view phases) {
  kivo_report::TraceSelection selection;
  if (!tiles.empty()) {
    KIVO_TRY(selection.tiles, parse_tile_list(tiles));
  }
  if (!phases.empty()) {
    KIVO_TRY(selection.phases, parse_phase_range(phases));
  }
  return selection;
}

kivo::Result<void> check_selection(const kivo_records::ReportColumns& report,
                                   const kivo_report::TraceSelection& selection, std::string_view tiles,
                                   std::string_view phases) {
  if (selection.tiles) {
    std::vector<std::uint32_t> physical;
    physical.reserve(report.tiles.size());
    for (const auto& tile : report.tiles) physical.push_back(tile.physical_tile);
    // One matching tile is enough; listed tiles that the report lacks are tolerated. none_of is
    // also true for a report without tiles, which is why that case is told apart inside.
    if (std::none_of(physical.begin(), physical.end(),
                     [&](std::uint32_t tile) { return kivo_report::selects_tile(selection, tile); })) {
      if (physical.empty()) return kivo::fail("--tiles {}: the report has no tiles", tiles);
      return kivo::fail("--tiles {}: the report has none of these tiles; its physical tiles are {}", tiles,
                        kivo_report::tile_list(std::move(physical)));
    }
  }
  if (selection.phases) {
    const auto sampled = sampled_phases(report);
    if (!sampled) return kivo::fail("--phases {}: the report has no samples", phases);
    // Counts with the phases alone, leaving the tiles out, so that this message blames `--phases`
    // only when no tile at all has a sample there. Lying inside the sampled span is not enough:
    // with samples in phases 2, 5 and 9, the range 6:9 still counts 0.
    if (kivo_report::count_trace_events(report, {std::nullopt, selection.phases}) == 0) {
      return kivo::fail("--phases {}: the report has no sample in these phases; its samples lie in phases {}:{}",
                        phases, sampled->first, sampled->second);
    }
  }
  // Reached only once each option has matched by itself, so a count of 0 here means that the
  // combination is at fault.
  if (selection.tiles && selection.phases && kivo_report::count_trace_events(report, selection) == 0) {
    return kivo::fail("--tiles {} --phases {}: the chosen tiles have no sample in these phases", tiles, phases);
  }
  return {};
}

}  // namespace kivo_cli
