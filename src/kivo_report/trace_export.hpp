// Execution profile reports as timelines: the Trace Event Format that common
// trace viewers open, one track per physical tile, written as a stream; the
// selection of tiles and phases that keeps a trace small enough to open; and
// per-step statistics across tiles that tell which tiles to look at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_package/profile_report.hpp"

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

/// Returns the tiles of a list such as "0-15,64,70-71" (physical numbers,
/// ranges inclusive). Fails with "tile list {}: ..." saying what is wrong.
[[nodiscard]] kivo::Result<std::vector<TileSpan>> parse_tile_list(std::string_view list);

/// Returns the phases of "START:END" (END excluded). Fails with "phase range
/// {}: ..." when it is not two numbers with START below END.
[[nodiscard]] kivo::Result<std::pair<std::uint32_t, std::uint32_t>> parse_phase_range(std::string_view range);

/// Returns the number of samples of `report` that `selection` keeps, one
/// trace event each.
[[nodiscard]] std::uint64_t count_trace_events(const kivo_package::ProfileReport& report,
                                               const TraceSelection& selection);

/// Returns a selection of whole leading tiles of `report` whose events stay
/// within TRACE_EVENT_LIMIT and whose tracks stay within TRACE_TRACK_LIMIT,
/// written as a `--tiles` list, or nothing when not even one tile fits.
[[nodiscard]] std::optional<std::string> fitting_tile_list(const kivo_package::ProfileReport& report);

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
                                                      const kivo_package::ProfileReport& report,
                                                      const TraceSelection& selection);

/// Returns a table of per-step statistics across tiles: for each step of the
/// program (phase, epoch and kind), its most common name, the tiles that ran
/// it, and the min, median and 99th-percentile cycles with the slowest tiles,
/// the `top` steps with the most cycles in all first.
[[nodiscard]] std::string summarize_steps(const kivo_package::ProfileReport& report, std::size_t top);

}  // namespace kivo_report
