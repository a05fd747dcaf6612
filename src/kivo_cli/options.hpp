// What every command of `kivo` shares: where a result goes and in which
// encoding, how card-wide work runs, a failure told apart from a usage
// error, output files checked before the work and put in place only when
// all of them are written, and the options that set these on a command line.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kivo/result.hpp"
#include "kivo_io/files.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_records/program.hpp"
#include "kivo_store/program_file.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_workload/example_program.hpp"

namespace CLI {
class App;
}  // namespace CLI

namespace kivo_cli {

/// Where a command writes its full result, and in which encoding.
struct OutputOption {
  std::string path;
  std::string format;
};

/// How card-wide work runs.
struct RunSettings {
  unsigned jobs = 0;
  bool quiet = false;
  /// How far a compact program file may grow as it is read, as a multiple
  /// of its size (kivo_store::ReadLimits).
  std::uint64_t max_expansion = kivo_store::ReadLimits{}.expansion;
};

/// A failure and whether it was the command line's fault.
struct Failure {
  kivo::Error error;
  bool usage = false;
};

/// What a command came to: nothing when it succeeded.
using Outcome = std::optional<Failure>;

/// An operation or a file failed (exit status 1).
[[nodiscard]] Outcome failed(kivo::Error error);
/// The command line asked for something it cannot have (exit status 2).
[[nodiscard]] Outcome misused(kivo::Error error);

/// Prints each line of `message` to stderr behind "kivo: ".
void report(std::string_view message);

/// Returns the run options of `settings`: finished tiles are reported on one
/// line of stderr under `label` when it is a terminal and not quiet.
[[nodiscard]] kivo_io::RunOptions run_options(const RunSettings& settings, std::string label);

/// Checks, before any work, that a file can be written at `path` as
/// kivo_io::check_writable does: a regular file or a link needs the folder of
/// the file it leads to, a pipe or a device is taken as it is, a folder or a
/// socket is refused. Fails with the message the write would fail with,
/// "{path}: cannot write: {reason}".
[[nodiscard]] Outcome check_target(const std::filesystem::path& path);

/// Checks every output of a command before any work, as check_target does
/// each, and refuses two of them that are one file (kivo_io::output_file:
/// the same name, or links, a descriptor of the process or another name
/// leading to one file), which would leave only the output written last:
/// a usage error naming both paths as given. Empty paths, outputs not asked
/// for, are passed over. Every command with several outputs checks them
/// here, all at once.
[[nodiscard]] Outcome check_outputs(const std::vector<std::filesystem::path>& paths);

/// Checks an output option before any work is done, so that a bad file name
/// is a usage error and a file that cannot be written a failure before
/// minutes of work rather than after; with it, the command's `other` outputs
/// as check_outputs does.
[[nodiscard]] Outcome check_output(const OutputOption& output, const std::vector<std::filesystem::path>& other = {});

/// Writes `record` to the output, when there is one, through a temporary
/// renamed into place.
template <class Record>
[[nodiscard]] Outcome write_output(const OutputOption& output, const Record& record);

/// Opens the program file at `path` to be read part by part
/// (kivo_store::ProgramFile: a file read whole is read on `jobs` threads,
/// 0 for one per core), reading what `graph` asks of its graph, and checks
/// that it has a part of each kind per tile.
[[nodiscard]] kivo::Result<std::unique_ptr<kivo_store::ProgramFile>> open_program(
    const std::string& path, const RunSettings& settings, kivo_store::GraphPart graph = kivo_store::GraphPart::Whole);

/// Opens the program at `program_path` (with what `graph` asks of its
/// graph), runs `operation` on it, prints what `summarize` says of the
/// result and writes the result to `output`.
template <class Operation, class Summarize>
[[nodiscard]] Outcome run_on_program(const std::string& program_path, const RunSettings& settings, const OutputOption& output,
                                     kivo_store::GraphPart graph, Operation operation, Summarize summarize);

/// Adds -o/--output (required or not) and --format.
void add_output(CLI::App& command, OutputOption& output, bool required);
/// Adds --max-expansion, for commands that read a program.
void add_program_reading(CLI::App& command, RunSettings& settings);
/// Adds -j/--jobs and -q/--quiet, for a command that runs work per tile.
void add_run_settings(CLI::App& command, RunSettings& settings);
/// Adds -q/--quiet alone, for a command over a whole report that runs no work
/// per tile: every card-wide command takes it, whether or not it shows progress.
void add_quiet(CLI::App& command, RunSettings& settings);
/// Adds --tiles, --layers and --seed of an example program.
void add_example_parameters(CLI::App& command, kivo_workload::ExampleParameters& parameters);

// ---------------------------------------------------------------------------

[[nodiscard]] kivo::Result<kivo_store::Encoding> output_encoding(const OutputOption& output);

/// Writes profile columns as the record they hold, the compact form straight from the columns.
[[nodiscard]] Outcome write_output(const OutputOption& output, const kivo_records::ReportColumns& columns);
[[nodiscard]] Outcome write_output(const OutputOption& output, const kivo_records::LayoutColumns& columns);

template <class Record>
Outcome write_output(const OutputOption& output, const Record& record) {
  if (output.path.empty()) return std::nullopt;
  auto encoding = output_encoding(output);
  if (!encoding) return misused(encoding.error());
  if (auto written = kivo_store::write_file(output.path, record, *encoding); !written) return failed(written.error());
  return std::nullopt;
}

template <class Operation, class Summarize>
Outcome run_on_program(const std::string& program_path, const RunSettings& settings, const OutputOption& output,
                       kivo_store::GraphPart graph, Operation operation, Summarize summarize) {
  if (auto bad = check_output(output)) return bad;
  auto program = open_program(program_path, settings, graph);
  if (!program) return failed(program.error());
  const kivo_store::ProgramFile& parts = **program;
  auto result = operation(parts);
  if (!result) return failed(result.error());
  // The summary is printed once the result is in place.
  const std::string summary = summarize(parts, *result);
  if (auto bad = write_output(output, *result)) return bad;
  fmt::print("{}", summary);
  return std::nullopt;
}

}  // namespace kivo_cli
