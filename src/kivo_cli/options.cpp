/*
 * Holds what the commands have in common: building and reporting failures, showing progress,
 * checking and writing outputs, opening programs and declaring shared options. The add_ functions
 * bind options to fields of the caller's structs, so those structs must live until the parse is
 * over. A command then checks its outputs, does its work and writes, and the encoding is worked
 * out by the same function at the check and at the write, so both reach the same answer.
 */
#include "kivo_cli/options.hpp"

#include <algorithm>
#include <cstdio>
#include <utility>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_exchange/topology.hpp"
#include "kivo_tool/card_operations.hpp"

namespace kivo_cli {

namespace fs = std::filesystem;

Outcome failed(kivo::Error error) { return Failure{std::move(error), false}; }
Outcome misused(kivo::Error error) { return Failure{std::move(error), true}; }

void report(std::string_view message) {
  std::size_t start = 0;
  // The <= lets an empty message still print one prefixed line. For "a\nb" the ends found are 1
  // and 3, start moves 0, 2, 4, and the loop stops as 4 exceeds the size 3.
  while (start <= message.size()) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    fmt::print(stderr, "kivo: {}\n", message.substr(start, end - start));
    start = end + 1;
  }
}

kivo_io::RunOptions run_options(const RunSettings& settings, std::string label) {
  kivo_io::RunOptions options;
  options.jobs = settings.jobs;
  // With no progress callback set, redirected output stays free of the control characters used
  // below.
  if (settings.quiet || ::isatty(STDERR_FILENO) == 0) return options;
  // The lambda is mutable so that the last percentage survives between calls. That state has no
  // lock, so calls to one callback must not overlap.
  options.progress = [label = std::move(label), shown = std::size_t{0}](std::size_t done, std::size_t total) mutable {
    const std::size_t percent = total == 0 ? 100 : done * 100 / total;
    // Redraws only when the whole percentage changes: of 1000 tiles, the 1st to 9th print nothing
    // and the 10th prints 1%. The last call passes even without a change, because it has to clear
    // the line.
    if (percent == shown && done != total) return;
    shown = percent;
    fmt::print(stderr, "\r{}: {}/{} tiles ({}%)", label, done, total, percent);
    // Goes back to the start of the line and erases it, so that the next output does not land on
    // leftover progress text.
    if (done == total) fmt::print(stderr, "\r\x1b[K");
    std::fflush(stderr);
  };
  return options;
}

Outcome check_target(const fs::path& path) {
  if (auto writable = kivo_io::check_writable(path); !writable) return failed(writable.error());
  return std::nullopt;
}

kivo::Result<kivo_store::Encoding> output_encoding(const OutputOption& output) {
  // An explicit --format wins over the extension of the path.
  if (!output.format.empty()) return kivo_store::parse_encoding(output.format);
  return kivo_store::encoding_for_path(output.path);
}

namespace {

template <class Columns, class Write>
Outcome write_columns_output(const OutputOption& output, const Columns& columns, Write&& write) {
  if (output.path.empty()) return std::nullopt;
  auto encoding = output_encoding(output);
  if (!encoding) return misused(encoding.error());
  if (auto written = write(output.path, columns, *encoding); !written) return failed(written.error());
  return std::nullopt;
}

}  // namespace

// Overload resolution prefers this plain function to the write_output template for an argument of
// exactly this type, so generic callers such as run_on_program reach the column writer without
// naming it.
Outcome write_output(const OutputOption& output, const kivo_records::ReportColumns& columns) {
  return write_columns_output(output, columns, kivo_store::write_report_columns);
}

Outcome write_output(const OutputOption& output, const kivo_records::LayoutColumns& columns) {
  return write_columns_output(output, columns, kivo_store::write_layout_columns);
}

Outcome check_outputs(const std::vector<fs::path>& paths) {
  // Holds pointers into `paths`, which outlives this list, so that the message can name the
  // earlier path as it was given.
  std::vector<std::pair<const fs::path*, kivo_io::OutputFile>> files;
  for (const fs::path& path : paths) {
    if (path.empty()) continue;
    if (auto bad = check_target(path)) return bad;
    auto file = kivo_io::output_file(path);
    if (!file) return failed(file.error());
    // A pipe or a device takes any number of outputs.
    if (!*file) continue;
    // Each new file is compared with all those kept so far, so for a, b, a the third path is
    // refused against the first.
    for (const auto& [earlier, earlier_file] : files) {
      if (earlier_file == **file) {
        return misused(kivo::Error{fmt::format("{} and {} are one file: give each output a file of its own",
                                               earlier->string(), path.string())});
      }
    }
    files.emplace_back(&path, **file);
  }
  return std::nullopt;
}

Outcome check_output(const OutputOption& output, const std::vector<fs::path>& other) {
  // Without an output path the format has nothing to apply to and is not checked; the empty path
  // added below is passed over by check_outputs.
  if (!output.path.empty()) {
    if (auto encoding = output_encoding(output); !encoding) return misused(encoding.error());
  }
  std::vector<fs::path> paths = {output.path};
  paths.insert(paths.end(), other.begin(), other.end());
  return check_outputs(paths);
}

kivo::Result<std::unique_ptr<kivo_store::ProgramFile>> open_program(const std::string& path,
                                                                   const RunSettings& settings,
                                                                   kivo_store::GraphPart graph) {
  KIVO_TRY(auto program, kivo_store::ProgramFile::open(
                             path, {.threads = settings.jobs, .limits = {.expansion = settings.max_expansion}}, graph));
  // The path is put in front here because the message of the count check is passed on with no
  // other mention of the file.
  if (auto counts = kivo_tool::check_part_counts(*program); !counts) {
    return kivo::fail("{}: {}", path, counts.error().message);
  }
  return program;
}

void add_output(CLI::App& command, OutputOption& output, bool required) {
  auto* path = command.add_option("-o,--output", output.path, "Write the full result to this file (.json or .cbor)");
  if (required) path->required();
  // The membership check runs only when the option is given, so an empty format remains the sign
  // for "by extension".
  command.add_option("--format", output.format, "Encoding of the result file: json or binary (default: by extension)")
      ->check(CLI::IsMember({"json", "binary", "cbor"}));
}

void add_run_settings(CLI::App& command, RunSettings& settings) {
  // An explicit 0 is refused; the default of one thread per core is reached by leaving the option
  // out.
  command.add_option("-j,--jobs", settings.jobs, "Threads to run tiles on (default: one per core)")
      ->check(CLI::Range(1U, 1024U));
  // Brings -q with it, so a command that calls this must not call add_quiet too: CLI11 throws when
  // an option name is added twice.
  add_quiet(command, settings);
}

void add_program_reading(CLI::App& command, RunSettings& settings) {
  command
      .add_option("--max-expansion", settings.max_expansion,
                  "How many times its size a compact program file may grow as it is read")
      ->check(CLI::Range(std::uint64_t{1}, std::uint64_t{1} << 20U))
      ->capture_default_str();
}

void add_quiet(CLI::App& command, RunSettings& settings) {
  command.add_flag("-q,--quiet", settings.quiet, "Show no progress");
}

void add_example_parameters(CLI::App& command, kivo_workload::ExampleParameters& parameters) {
  command.add_option("--tiles", parameters.tiles, "Tiles of the card to use")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{kivo_exchange::K770_TILE_COUNT}))
      ->capture_default_str();
  command.add_option("--layers", parameters.layers, "Encoder layers")
      ->check(CLI::Range(std::int64_t{1}, std::int64_t{kivo_workload::MAX_EXAMPLE_LAYERS}))
      ->capture_default_str();
  command.add_option("--seed", parameters.seed, "Seed of the generator")->capture_default_str();
}

}  // namespace kivo_cli
