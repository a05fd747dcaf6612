// The commands that make or read a program: `example`, `place`,
// `templates`, `memory` and `memory map`; and `memory compare` of two of the
// memory profiles that `memory` writes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "kivo_cli/options.hpp"
#include "kivo_workload/example_program.hpp"

namespace kivo_cli {

/// The run model's settings that `kivo example --host-result` and `kivo run`
/// share: the granularity, the run's seed and a known change.
struct RunModelOptions {
  std::string granularity = "phase";
  std::optional<std::uint64_t> run_seed;
  std::string slower_kernel;
  std::optional<std::uint32_t> slower_tile;
  double slowdown = 1.5;
};

/// `kivo example`: writes an example program and, on request, the host
/// result of a profiled run of it; both or neither.
struct ExampleCommand {
  kivo_workload::ExampleParameters parameters;
  OutputOption output;
  std::string host_result;
  /// The run's granularity, seed (default: the program's) and known change.
  RunModelOptions model;
  RunSettings settings;

  [[nodiscard]] Outcome run() const;
};

/// `kivo run`: the host result of a simulated profiled run of any stored
/// program, as `kivo example --host-result` makes it for the example.
struct RunCommand {
  /// A program, or the profile layout of one in the compact form.
  std::string program_path;
  std::string host_result;
  RunModelOptions model;
  RunSettings settings;
  /// Whether --granularity was given, which a layout does not take.
  bool granularity_given = false;

  [[nodiscard]] Outcome run() const;
};

/// `kivo place`: places code and static data in every tile's memory.
struct PlaceCommand {
  std::string program_path;
  OutputOption output;
  RunSettings settings;

  [[nodiscard]] Outcome run() const;
};

/// `kivo templates`: plans static templates and runs for every tile.
struct TemplatesCommand {
  std::string program_path;
  OutputOption output;
  RunSettings settings;

  [[nodiscard]] Outcome run() const;
};

/// `kivo memory`: builds the memory profile of every tile.
struct MemoryCommand {
  std::string program_path;
  OutputOption output;
  RunSettings settings;

  [[nodiscard]] Outcome run() const;
};

/// `kivo memory map`: writes the memory map page of every tile.
struct MemoryMapCommand {
  std::string program_path;
  std::string output;
  /// A timeline page for the map to link to at the phase on view; none when empty.
  std::string timeline_page = {};
  RunSettings settings = {};

  [[nodiscard]] Outcome run() const;
};

/// `kivo memory compare`: what changed from one memory profile to another.
struct MemoryCompareCommand {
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

/// Adds the commands above to `app`; the one chosen leaves its outcome in
/// `outcome`, which must outlive the parse.
void add_program_commands(CLI::App& app, Outcome& outcome);

}  // namespace kivo_cli
