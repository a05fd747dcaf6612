// The commands over execution profiles: `profile layout` before a run,
// `profile decode` of its host result, and `profile trace`, `profile summary`
// and `profile page` of the report.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "kivo_cli/options.hpp"

namespace kivo_cli {

/// `kivo profile layout`: every tile's profiled steps.
struct ProfileLayoutCommand {
  std::string program_path;
  std::string granularity;
  OutputOption output;
  RunSettings settings;

  [[nodiscard]] Outcome run() const;
};

/// `kivo profile decode`: the profile report of a host result.
struct ProfileDecodeCommand {
  std::string layout_path;
  std::string host_result_path;
  std::uint64_t clock_hz = 0;
  OutputOption output;
  /// Only --quiet: the command shows no progress.
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// `kivo profile trace`: a report as a timeline, of the chosen tiles and
/// phases (empty: all).
struct ProfileTraceCommand {
  std::string report_path;
  std::string output;
  std::string tiles;
  std::string phases;
  /// Only --quiet: the command shows no progress.
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// `kivo profile summary`: the report's header (samples, cycles per tile,
/// the longest span), where the card waits and what limits the run (the run,
/// tile time by kind of step, the critical path, the rendezvous that waited
/// most, the waiting each kind of work and each tile caused, the tiles by
/// their own work), the step table (each step's cycles across tiles) and the
/// kernels table (each kernel across phases), each table its `top` rows.
struct ProfileSummaryCommand {
  std::string report_path;
  /// Rows shown of each table.
  std::size_t top = 20;
  /// Only --quiet: the command shows no progress.
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// `kivo profile what-if`: what the run would gain if some work were faster
/// or slower: the kernels and tiles named take `factor` times their cycles;
/// with none named, every kernel and tile ranked by its gain.
struct ProfileWhatIfCommand {
  std::string report_path;
  std::vector<std::string> kernels;
  std::vector<std::uint32_t> tiles;
  double factor = 0.9;
  /// The figures' JSON file ("" for none).
  std::string output;
  /// Rows shown of each table.
  std::size_t top = 10;
  /// Only --quiet: the command shows no progress.
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// `kivo profile compare`: what changed from one profiled run to another.
struct ProfileCompareCommand {
  std::string base_path;
  std::string new_path;
  /// The figures' JSON file ("" for none).
  std::string output;
  /// Rows shown of each table.
  std::size_t top = 10;
  /// Only --quiet: the command shows no progress.
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// `kivo profile page`: the whole report as one HTML timeline page,
/// optionally linking to the memory map page at `map_page` and the page of
/// this run and another at `compare_page`.
struct ProfilePageCommand {
  std::string report_path;
  std::string output;
  std::string map_page;
  std::string compare_page;
  /// Only --quiet: the command shows no progress.
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// Adds `profile` and its commands to `app`; the one chosen leaves its
/// outcome in `outcome`, which must outlive the parse.
void add_profile_commands(CLI::App& app, Outcome& outcome);

}  // namespace kivo_cli
