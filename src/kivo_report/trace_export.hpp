// Execution profile reports as timelines: the Trace Event Format that common
// trace viewers open, one track per physical tile, written as a stream, and
// the selection of tiles and phases that keeps a trace small enough to open.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_report {

/// An inclusive range of physical tile numbers.
struct TileSpan {
  std::uint32_t first = 0;
  std::uint32_t last = 0;

  friend bool operator==(const TileSpan&, const TileSpan&) = default;
};

/// What goes into a trace: the samples of the chosen tiles whose phase lies
/// in the chosen range; everything when nothing is chosen.
struct TraceSelection {
  /// Physical tiles to keep; all when absent.
  std::optional<std::vector<TileSpan>> tiles;
  /// Half-open range [first, second) of phases to keep; all when absent.
  std::optional<std::pair<std::uint32_t, std::uint32_t>> phases;

  friend bool operator==(const TraceSelection&, const TraceSelection&) = default;
};

/// Viewers open traces up to about this many events; past it they slow down or fail.
inline constexpr std::uint64_t TRACE_EVENT_LIMIT = 1'000'000;
/// Viewers stay usable up to about this many tracks.
inline constexpr std::uint64_t TRACE_TRACK_LIMIT = 1'000;

/// Returns whether `selection` keeps the samples of physical tile `physical`.
[[nodiscard]] bool selects_tile(const TraceSelection& selection, std::uint32_t physical);

/// Returns whether `selection` keeps the samples of phase `phase`.
[[nodiscard]] bool selects_phase(const TraceSelection& selection, std::uint32_t phase);

/// Returns physical tile numbers written as a `--tiles` list: sorted, each
/// once, consecutive numbers joined into ranges ("0-3,64,66-67").
[[nodiscard]] std::string tile_list(std::vector<std::uint32_t> physical);

/// Returns the number of samples of `report` that `selection` keeps, one
/// trace event each.
[[nodiscard]] std::uint64_t count_trace_events(const kivo_records::ReportColumns& report,
                                               const TraceSelection& selection);

/// Returns a selection of whole leading tiles of `report` whose events stay
/// within TRACE_EVENT_LIMIT and whose tracks stay within TRACE_TRACK_LIMIT,
/// written as a `--tiles` list, or nothing when not even one tile fits.
[[nodiscard]] std::optional<std::string> fitting_tile_list(const kivo_records::ReportColumns& report);

/// Writes the trace of `report` to `path` (through a temporary file renamed
/// into place) without building it in memory: a "traceEvents" array with the
/// card's process, a named and sorted thread per physical tile, and one
/// complete event per kept sample, timed in microseconds from the earliest
/// start on the card. Each tile's 32-bit counter is unwrapped into a 64-bit
/// timeline (a start below the previous one is one more turn) and every
/// duration is taken modulo 2^32; the tiles' first starts are compared around
/// the 32-bit circle, so a card whose tiles start on both sides of a wrap
/// still begins with its earliest tile. Fails with "clock_hz is 0: the report
/// cannot be turned into time" and with the file's write errors.
[[nodiscard]] kivo::Result<std::uint64_t> write_trace(const std::filesystem::path& path,
                                                      const kivo_records::ReportColumns& report,
                                                      const TraceSelection& selection);

}  // namespace kivo_report
