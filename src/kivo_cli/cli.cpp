#include "kivo_cli/cli.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <unistd.h>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo/result.hpp"
#include "kivo_runtime/memory_profile.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_tool/f143_blocks.hpp"
#include "kivo_io/files.hpp"
#include "kivo_report/memory_map_page.hpp"
#include "kivo_report/summaries.hpp"
#include "kivo_report/trace_export.hpp"
#include "kivo_workload/example_host_result.hpp"
#include "kivo_workload/example_program.hpp"

namespace kivo_cli {
namespace {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------
// Settings shared by the commands

/// Where a command writes its full result, and in which encoding.
struct OutputOption {
  std::string path;
  std::string format;
};

/// How card-wide work runs.
struct RunSettings {
  unsigned jobs = 0;
  bool quiet = false;
};

/// A failure and whether it was the command line's fault.
struct Failure {
  kivo::Error error;
  bool usage = false;
};

using Outcome = std::optional<Failure>;

Outcome failed(kivo::Error error) { return Failure{std::move(error), false}; }
Outcome misused(kivo::Error error) { return Failure{std::move(error), true}; }

/// Prints each line of `message` to stderr behind "kivo: ".
void report(std::string_view message) {
  std::size_t start = 0;
  while (start <= message.size()) {
    const std::size_t end = std::min(message.find('\n', start), message.size());
    fmt::print(stderr, "kivo: {}\n", message.substr(start, end - start));
    start = end + 1;
  }
}

/// Reports finished tiles on one line of stderr when it is a terminal.
kivo_io::RunOptions run_options(const RunSettings& settings, std::string label) {
  kivo_io::RunOptions options;
  options.jobs = settings.jobs;
  if (settings.quiet || ::isatty(STDERR_FILENO) == 0) return options;
  options.progress = [label = std::move(label), shown = std::size_t{0}](std::size_t done, std::size_t total) mutable {
    const std::size_t percent = total == 0 ? 100 : done * 100 / total;
    if (percent == shown && done != total) return;
    shown = percent;
    fmt::print(stderr, "\r{}: {}/{} tiles ({}%)", label, done, total, percent);
    if (done == total) fmt::print(stderr, "\r\x1b[K");
    std::fflush(stderr);
  };
  return options;
}

/// Returns the encoding `output` asks for: its --format, else its extension.
kivo::Result<kivo_store::Encoding> output_encoding(const OutputOption& output) {
  if (!output.format.empty()) return kivo_store::parse_encoding(output.format);
  return kivo_store::encoding_for_path(output.path);
}

/// Checks an output option before any work is done, so that a bad file name
/// is a usage error rather than a failure after minutes of work.
Outcome check_output(const OutputOption& output) {
  if (output.path.empty()) return std::nullopt;
  if (auto encoding = output_encoding(output); !encoding) return misused(encoding.error());
  return std::nullopt;
}

/// Writes `record` to the output, when there is one.
template <class Record>
Outcome write_output(const OutputOption& output, const Record& record) {
  if (output.path.empty()) return std::nullopt;
  auto encoding = output_encoding(output);
  if (!encoding) return misused(encoding.error());
  if (auto written = kivo_store::write_file(output.path, record, *encoding); !written) return failed(written.error());
  return std::nullopt;
}

/// Reads the program file at `path`, in parts on `jobs` threads (0: one per
/// core) when it is binary.
kivo::Result<kivo_records::Program> read_program(const std::string& path, unsigned jobs) {
  KIVO_TRY(auto program, kivo_store::read_program_file(path, {jobs}));
  if (auto shape = kivo_tool::check_program_shape(program); !shape) {
    return kivo::fail("{}: {}", path, shape.error().message);
  }
  return program;
}

// ---------------------------------------------------------------------------
// Commands

struct ExampleCommand {
  kivo_workload::ExampleParameters parameters;
  OutputOption output;
  std::string host_result;
  std::string granularity = "phase";
  RunSettings settings;

  Outcome run() const {
    if (auto bad = check_output(output)) return bad;
    auto program = kivo_workload::generate_example_program(parameters);
    if (!program) return failed(program.error());
    fmt::print("{}", kivo_report::summarize_program(*program));
    if (auto bad = write_output(output, *program)) return bad;
    if (host_result.empty()) return std::nullopt;

    auto chosen = kivo_tool::parse_granularity(granularity);
    if (!chosen) return misused(chosen.error());
    auto layout = kivo_tool::build_profile_layout(*program, *chosen, run_options(settings, "profile layout"));
    if (!layout) return failed(layout.error());
    auto bytes = kivo_workload::example_host_result(*layout, parameters.seed);
    if (!bytes) return failed(bytes.error());
    if (auto written = kivo_io::write_bytes(host_result, *bytes); !written) return failed(written.error());
    fmt::print("host result       {} bytes at {} granularity\n", bytes->size(), granularity);
    return std::nullopt;
  }
};

/// Reads the program at `program_path`, runs `operation` on it, prints what
/// `summarize` says of the result and writes the result to `output`.
template <class Operation, class Summarize>
Outcome run_on_program(const std::string& program_path, unsigned jobs, const OutputOption& output,
                       Operation operation, Summarize summarize) {
  if (auto bad = check_output(output)) return bad;
  auto program = read_program(program_path, jobs);
  if (!program) return failed(program.error());
  auto result = operation(*program);
  if (!result) return failed(result.error());
  fmt::print("{}", summarize(*program, *result));
  return write_output(output, *result);
}

struct PlaceCommand {
  std::string program_path;
  OutputOption output;
  RunSettings settings;

  Outcome run() const {
    return run_on_program(
        program_path, settings.jobs, output,
        [&](const kivo_records::Program& program) {
          return kivo_tool::place_program(program, run_options(settings, "place"));
        },
        kivo_report::summarize_placement);
  }
};

struct TemplatesCommand {
  std::string program_path;
  OutputOption output;
  RunSettings settings;

  Outcome run() const {
    return run_on_program(
        program_path, settings.jobs, output,
        [&](const kivo_records::Program& program) {
          return kivo_tool::plan_program_templates(program, run_options(settings, "templates"));
        },
        kivo_report::summarize_templates);
  }
};

struct MemoryCommand {
  std::string program_path;
  OutputOption output;

  Outcome run() const {
    return run_on_program(
        program_path, 0, output,
        [](const kivo_records::Program& program) { return kivo_runtime::allocator_memory_profile(program.graph); },
        [](const kivo_records::Program&, const auto& profile) { return kivo_report::summarize_memory(profile); });
  }
};

struct MemoryMapCommand {
  std::string program_path;
  std::string output;

  Outcome run() const {
    auto program = read_program(program_path, 0);
    if (!program) return failed(program.error());
    auto profile = kivo_runtime::allocator_memory_profile(program->graph);
    if (!profile) return failed(profile.error());
    const std::string title = fmt::format("memory of {}", fs::path(program_path).filename().string());
    auto regions = kivo_report::write_memory_map(output, *profile, *program, title);
    if (!regions) return failed(regions.error());
    std::vector<std::uint64_t> peak;
    for (const auto& tile : profile->tiles) {
      peak.push_back(kivo_report::peak_live_bytes(tile));
    }
    std::string fullest;
    for (const std::size_t index : kivo_report::largest(peak, 5)) {
      if (!fullest.empty()) fullest += ", ";
      fullest += fmt::format("tile {} ({} bytes)", profile->tiles[index].logical_tile, peak[index]);
    }
    fmt::print("memory map        {} regions of {} tiles: {}\n", *regions, profile->tiles.size(),
               fs::absolute(output).string());
    fmt::print("highest peak use  {}\n", fullest.empty() ? "none" : fullest);
    return std::nullopt;
  }
};

struct ProfileLayoutCommand {
  std::string program_path;
  std::string granularity;
  OutputOption output;
  RunSettings settings;

  Outcome run() const {
    auto chosen = kivo_tool::parse_granularity(granularity);
    if (!chosen) return misused(chosen.error());
    return run_on_program(
        program_path, settings.jobs, output,
        [&](const kivo_records::Program& program) {
          return kivo_tool::build_profile_layout(program, *chosen, run_options(settings, "profile layout"));
        },
        [](const kivo_records::Program&, const auto& layout) { return kivo_report::summarize_layout(layout); });
  }
};

struct ProfileDecodeCommand {
  std::string layout_path;
  std::string host_result_path;
  std::uint64_t clock_hz = 0;
  OutputOption output;

  Outcome run() const {
    if (auto bad = check_output(output)) return bad;
    auto layout = kivo_store::read_file<kivo_runtime::ProfileLayout>(layout_path);
    if (!layout) return failed(layout.error());
    auto bytes = kivo_io::read_bytes(host_result_path);
    if (!bytes) return failed(bytes.error());
    auto report = layout->decode(*bytes, clock_hz);
    if (!report) return failed(kivo::Error{fmt::format("{}: {}", host_result_path, report.error().message)});
    fmt::print("{}", kivo_report::summarize_report(*report));
    return write_output(output, *report);
  }
};

struct ProfileTraceCommand {
  std::string report_path;
  std::string output;
  std::string tiles;
  std::string phases;

  Outcome run() const {
    kivo_report::TraceSelection selection;
    if (!tiles.empty()) {
      auto list = kivo_report::parse_tile_list(tiles);
      if (!list) return misused(list.error());
      selection.tiles = *std::move(list);
    }
    if (!phases.empty()) {
      auto range = kivo_report::parse_phase_range(phases);
      if (!range) return misused(range.error());
      selection.phases = *range;
    }
    auto report = kivo_store::read_file<kivo_package::ProfileReport>(report_path);
    if (!report) return failed(report.error());
    const std::uint64_t events = kivo_report::count_trace_events(*report, selection);
    if (!selection.tiles && !selection.phases && events > kivo_report::TRACE_EVENT_LIMIT) {
      // Viewers fail on traces this large; a file nobody can open helps no one.
      const auto fitting = kivo_report::fitting_tile_list(*report);
      return failed(kivo::Error{fmt::format(
          "{}: the whole trace would hold {} events, more than trace viewers open (about {}); choose a selection{}",
          report_path, events, kivo_report::TRACE_EVENT_LIMIT,
          fitting ? fmt::format(", for example --tiles {}", *fitting) : std::string(" with --tiles and --phases"))});
    }
    auto written = kivo_report::write_trace(output, *report, selection);
    if (!written) return failed(kivo::Error{fmt::format("{}: {}", report_path, written.error().message)});
    fmt::print("trace             {} events of {} tiles to {}\n", *written,
               selection.tiles ? "the chosen" : "all", output);
    return std::nullopt;
  }
};

struct ProfileSummaryCommand {
  std::string report_path;
  std::size_t top = 20;

  Outcome run() const {
    auto report = kivo_store::read_file<kivo_package::ProfileReport>(report_path);
    if (!report) return failed(report.error());
    fmt::print("{}\n{}", kivo_report::summarize_report(*report), kivo_report::summarize_steps(*report, top));
    return std::nullopt;
  }
};

/// The file of scales that lies beside an f143 byte file.
fs::path scales_path(const fs::path& bytes_path) {
  fs::path path = bytes_path;
  path += ".scales";
  return path;
}

std::vector<std::uint8_t> scale_bytes(const std::vector<std::int8_t>& scales) {
  std::vector<std::uint8_t> bytes(scales.size());
  std::transform(scales.begin(), scales.end(), bytes.begin(), [](std::int8_t s) { return static_cast<std::uint8_t>(s); });
  return bytes;
}

std::string scale_summary(std::size_t values, std::size_t block, const std::vector<std::int8_t>& scales) {
  const auto [low, high] = std::minmax_element(scales.begin(), scales.end());
  return fmt::format("values            {}\nblocks            {} of {} values\nscales            {} to {}\n", values,
                     scales.size(), block, scales.empty() ? 0 : int{*low}, scales.empty() ? 0 : int{*high});
}

struct F143Command {
  std::string input;
  std::size_t block = 32;
  std::string output;

  Outcome scale() const {
    auto bytes = kivo_io::read_bytes(input);
    if (!bytes) return failed(bytes.error());
    auto values = kivo_tool::f32_values(*bytes, input);
    if (!values) return failed(values.error());
    auto scales = kivo_tool::f143_block_scales(*values, block);
    if (!scales) return misused(scales.error());
    fmt::print("{}", scale_summary(values->size(), block, *scales));
    if (output.empty()) return std::nullopt;
    if (auto written = kivo_io::write_bytes(output, scale_bytes(*scales)); !written) return failed(written.error());
    return std::nullopt;
  }

  Outcome encode() const {
    auto bytes = kivo_io::read_bytes(input);
    if (!bytes) return failed(bytes.error());
    auto values = kivo_tool::f32_values(*bytes, input);
    if (!values) return failed(values.error());
    auto scales = kivo_tool::f143_block_scales(*values, block);
    if (!scales) return misused(scales.error());
    auto encoded = kivo_tool::f143_encode_blocks(*values, *scales, block);
    if (!encoded) return failed(encoded.error());
    fmt::print("{}encoded           {} bytes to {}, scales to {}\n", scale_summary(values->size(), block, *scales),
               encoded->size(), output, scales_path(output).string());
    if (auto written = kivo_io::write_bytes(scales_path(output), scale_bytes(*scales)); !written) {
      return failed(written.error());
    }
    if (auto written = kivo_io::write_bytes(output, *encoded); !written) return failed(written.error());
    return std::nullopt;
  }

  Outcome decode() const {
    auto bytes = kivo_io::read_bytes(input);
    if (!bytes) return failed(bytes.error());
    auto scale_file = kivo_io::read_bytes(scales_path(input));
    if (!scale_file) return failed(scale_file.error());
    std::vector<std::int8_t> scales(scale_file->size());
    std::transform(scale_file->begin(), scale_file->end(), scales.begin(),
                   [](std::uint8_t s) { return static_cast<std::int8_t>(s); });
    auto values = kivo_tool::f143_decode_blocks(*bytes, scales, block);
    if (!values) return failed(kivo::Error{fmt::format("{}: {}", input, values.error().message)});
    fmt::print("{}decoded           {} values to {}\n", scale_summary(values->size(), block, scales), values->size(),
               output);
    if (auto written = kivo_io::write_bytes(output, kivo_tool::f32_bytes(*values)); !written) {
      return failed(written.error());
    }
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------
// The tour: the main job on the whole-card example

struct TourCommand {
  std::string directory = "kivo-tour";
  kivo_workload::ExampleParameters parameters;
  RunSettings settings;

  using Clock = std::chrono::steady_clock;

  static void heading(std::string_view command) { fmt::print("\n$ {}\n", command); }
  static void took(Clock::time_point start) {
    const std::chrono::duration<double> elapsed = Clock::now() - start;
    fmt::print("(took {:.2f} s)\n", elapsed.count());
  }

  Outcome run() const {
    std::error_code code;
    fs::create_directories(directory, code);
    if (code) return failed(kivo::Error{fmt::format("{}: cannot create: {}", directory, code.message())});
    const fs::path dir(directory);
    const auto in = [&](std::string_view name) { return (dir / name).string(); };

    fmt::print("kivo tour: the whole path of one compiled program, {} tiles and {} layers, into {}\n",
               parameters.tiles, parameters.layers, directory);

    heading(fmt::format("kivo example --tiles {} --layers {} --seed {} -o {} --host-result {} --granularity phase",
                        parameters.tiles, parameters.layers, parameters.seed, in("program.cbor"),
                        in("host-result.bin")));
    auto start = Clock::now();
    if (auto bad = ExampleCommand{parameters, {in("program.cbor"), ""}, in("host-result.bin"), "phase", settings}.run()) {
      return bad;
    }
    took(start);

    heading(fmt::format("kivo place {} -o {}", in("program.cbor"), in("placement.json")));
    start = Clock::now();
    if (auto bad = PlaceCommand{in("program.cbor"), {in("placement.json"), ""}, settings}.run()) return bad;
    took(start);

    heading(fmt::format("kivo templates {} -o {}", in("program.cbor"), in("templates.cbor")));
    start = Clock::now();
    if (auto bad = TemplatesCommand{in("program.cbor"), {in("templates.cbor"), ""}, settings}.run()) return bad;
    took(start);

    heading(fmt::format("kivo memory {} -o {}", in("program.cbor"), in("memory.cbor")));
    start = Clock::now();
    if (auto bad = MemoryCommand{in("program.cbor"), {in("memory.cbor"), ""}}.run()) return bad;
    took(start);

    heading(fmt::format("kivo memory map {} -o {}", in("program.cbor"), in("map.html")));
    start = Clock::now();
    if (auto bad = MemoryMapCommand{in("program.cbor"), in("map.html")}.run()) return bad;
    took(start);

    heading(fmt::format("kivo profile layout {} --granularity phase -o {}", in("program.cbor"), in("layout.cbor")));
    start = Clock::now();
    if (auto bad = ProfileLayoutCommand{in("program.cbor"), "phase", {in("layout.cbor"), ""}, settings}.run()) {
      return bad;
    }
    took(start);

    heading(fmt::format("kivo profile decode {} {} --clock-hz 1850000000 -o {}", in("layout.cbor"),
                        in("host-result.bin"), in("report.cbor")));
    start = Clock::now();
    if (auto bad = ProfileDecodeCommand{in("layout.cbor"), in("host-result.bin"), 1'850'000'000,
                                        {in("report.cbor"), ""}}
                       .run()) {
      return bad;
    }
    took(start);

    heading(fmt::format("kivo profile summary {} --top 10", in("report.cbor")));
    if (auto bad = ProfileSummaryCommand{in("report.cbor"), 10}.run()) return bad;

    {
      auto report = kivo_store::read_file<kivo_package::ProfileReport>(in("report.cbor"));
      if (!report) return failed(report.error());
      // The whole card holds more events than viewers open: the tour keeps as
      // many leading tiles as fit.
      const bool whole_fits = kivo_report::count_trace_events(*report, {}) <= kivo_report::TRACE_EVENT_LIMIT &&
                              report->tiles.size() <= kivo_report::TRACE_TRACK_LIMIT;
      const auto fitting = whole_fits ? std::optional<std::string>("") : kivo_report::fitting_tile_list(*report);
      if (fitting) {
        const std::string selection = fitting->empty() ? "" : fmt::format(" --tiles {}", *fitting);
        heading(fmt::format("kivo profile trace {}{} -o {}", in("report.cbor"), selection, in("trace.json")));
        start = Clock::now();
        if (auto bad = ProfileTraceCommand{in("report.cbor"), in("trace.json"), *fitting, ""}.run()) return bad;
        took(start);
      }
    }

    // Weights for the blocked-data commands: a seeded spread of magnitudes,
    // the way trained weights spread over a few orders of magnitude.
    std::vector<float> weights(1U << 16U);
    std::uint64_t state = parameters.seed;
    for (std::size_t i = 0; i < weights.size(); ++i) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      const auto mantissa = static_cast<float>(state >> 40U) / static_cast<float>(1U << 24U) - 0.5F;
      const int exponent = static_cast<int>((state >> 20U) % 8U) - 6;
      weights[i] = std::ldexp(mantissa, exponent);
    }
    if (auto written = kivo_io::write_bytes(in("weights.f32"), kivo_tool::f32_bytes(weights)); !written) {
      return failed(written.error());
    }
    heading(fmt::format("kivo f143 encode {} --block 32 -o {}", in("weights.f32"), in("weights.f143")));
    if (auto bad = F143Command{in("weights.f32"), 32, in("weights.f143")}.encode()) return bad;
    heading(fmt::format("kivo f143 decode {} --block 32 -o {}", in("weights.f143"), in("weights.decoded.f32")));
    if (auto bad = F143Command{in("weights.f143"), 32, in("weights.decoded.f32")}.decode()) return bad;

    fmt::print("\nEvery result is in {}: open map.html in a browser for the memory of every tile, and trace.json\n"
               "in a trace viewer for the timeline; the .json files are readable as they are.\n",
               directory);
    return std::nullopt;
  }
};

// ---------------------------------------------------------------------------
// Command line

void add_output(CLI::App& command, OutputOption& output, bool required) {
  auto* path = command.add_option("-o,--output", output.path, "Write the full result to this file (.json or .cbor)");
  if (required) path->required();
  command.add_option("--format", output.format, "Encoding of the result file: json or binary (default: by extension)")
      ->check(CLI::IsMember({"json", "binary", "cbor"}));
}

void add_run_settings(CLI::App& command, RunSettings& settings) {
  command.add_option("-j,--jobs", settings.jobs, "Threads to run tiles on (default: one per core)")
      ->check(CLI::Range(1U, 1024U));
  command.add_flag("-q,--quiet", settings.quiet, "Show no progress");
}

void add_example_parameters(CLI::App& command, kivo_workload::ExampleParameters& parameters) {
  command.add_option("--tiles", parameters.tiles, "Tiles of the card to use")->check(CLI::Range(1, 1472))->capture_default_str();
  command.add_option("--layers", parameters.layers, "Encoder layers")->check(CLI::Range(1, 512))->capture_default_str();
  command.add_option("--seed", parameters.seed, "Seed of the generator")->capture_default_str();
}

int run_command_line(int argc, const char* const* argv) {
  CLI::App app{"kivo: place, plan, profile and encode compiled programs for the k770 card", "kivo"};
  app.require_subcommand(1);
  app.set_version_flag("--version", "kivo 0.1.0");

  ExampleCommand example;
  auto* example_command = app.add_subcommand("example", "Write an example program: a transformer encoder over the card");
  add_example_parameters(*example_command, example.parameters);
  add_output(*example_command, example.output, true);
  auto* host = example_command->add_option("--host-result", example.host_result,
                                           "Also write the device host result of a profiled run of it");
  example_command->add_option("--granularity", example.granularity, "Granularity of that run: graph, phase or step")
      ->check(CLI::IsMember({"graph", "phase", "step"}))
      ->needs(host)
      ->capture_default_str();
  add_run_settings(*example_command, example.settings);

  PlaceCommand place;
  auto* place_command = app.add_subcommand("place", "Place code and static data in every tile's memory");
  place_command->add_option("PROGRAM", place.program_path, "Program file")->required();
  add_output(*place_command, place.output, false);
  add_run_settings(*place_command, place.settings);

  TemplatesCommand templates;
  auto* templates_command =
      app.add_subcommand("templates", "Plan static templates and exchange/compute runs for every tile");
  templates_command->add_option("PROGRAM", templates.program_path, "Program file")->required();
  add_output(*templates_command, templates.output, false);
  add_run_settings(*templates_command, templates.settings);

  MemoryCommand memory;
  auto* memory_command = app.add_subcommand("memory", "Build the memory profile of every tile");
  // Not marked required: `kivo memory map PROGRAM` takes its own.
  memory_command->add_option("PROGRAM", memory.program_path, "Program file");
  add_output(*memory_command, memory.output, false);

  MemoryMapCommand memory_map;
  auto* map_command = memory_command->add_subcommand("map", "Write the memory map of every tile as one HTML page");
  map_command->add_option("PROGRAM", memory_map.program_path, "Program file")->required();
  map_command->add_option("-o,--output", memory_map.output, "Page to write (.html)")->required();

  auto* profile_command = app.add_subcommand("profile", "Execution profiles: layouts before a run, reports after it");
  profile_command->require_subcommand(1);
  ProfileLayoutCommand layout;
  auto* layout_command = profile_command->add_subcommand("layout", "Describe every tile's profiled steps");
  layout_command->add_option("PROGRAM", layout.program_path, "Program file")->required();
  layout_command->add_option("-g,--granularity", layout.granularity, "graph, phase or step")
      ->required()
      ->check(CLI::IsMember({"graph", "phase", "step"}));
  add_output(*layout_command, layout.output, false);
  add_run_settings(*layout_command, layout.settings);
  ProfileDecodeCommand decode;
  auto* decode_command = profile_command->add_subcommand("decode", "Decode a host result into a profile report");
  decode_command->add_option("LAYOUT", decode.layout_path, "Profile layout file")->required();
  decode_command->add_option("HOST_RESULT", decode.host_result_path, "Host result the device wrote")->required();
  decode_command->add_option("--clock-hz", decode.clock_hz, "Device clock frequency in hertz")->required();
  add_output(*decode_command, decode.output, false);

  ProfileTraceCommand trace;
  auto* trace_command =
      profile_command->add_subcommand("trace", "Write a report as a timeline that trace viewers open (Trace Event Format)");
  trace_command->add_option("REPORT", trace.report_path, "Profile report file")->required();
  trace_command->add_option("-o,--output", trace.output, "Trace file to write (JSON)")->required();
  trace_command->add_option("--tiles", trace.tiles, "Physical tiles to keep, e.g. 0-15,64");
  trace_command->add_option("--phases", trace.phases, "Phases to keep, START:END with END excluded");
  ProfileSummaryCommand summary;
  auto* summary_command =
      profile_command->add_subcommand("summary", "Print per-step statistics across tiles and the slowest tiles");
  summary_command->add_option("REPORT", summary.report_path, "Profile report file")->required();
  summary_command->add_option("--top", summary.top, "Steps to show, those with the most cycles first")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20U))
      ->capture_default_str();

  auto* f143_command = app.add_subcommand("f143", "Encode raw little-endian f32 files as f143 blocks and back");
  f143_command->require_subcommand(1);
  F143Command f143_scale;
  F143Command f143_encode;
  F143Command f143_decode;
  const auto add_f143 = [&](std::string_view name, std::string_view about, F143Command& command, std::string_view input,
                            bool output_required) {
    auto* sub = f143_command->add_subcommand(std::string(name), std::string(about));
    sub->add_option(std::string(input), command.input, "Input file")->required();
    sub->add_option("--block", command.block, "Values per block, each block with its own scale")
        ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 30U))
        ->capture_default_str();
    auto* out = sub->add_option("-o,--output", command.output, "Output file");
    if (output_required) out->required();
    return sub;
  };
  auto* scale_command = add_f143("scale", "Print (and with -o write) the scale of every block", f143_scale, "VALUES", false);
  auto* encode_command =
      add_f143("encode", "Encode f32 values; the scales go to OUTPUT.scales beside the bytes", f143_encode, "VALUES", true);
  auto* decode_f143_command =
      add_f143("decode", "Decode f143 bytes with the scales in BYTES.scales", f143_decode, "BYTES", true);

  TourCommand tour;
  auto* tour_command = app.add_subcommand("tour", "Run every command on the whole-card example and keep the results");
  tour_command->add_option("-o,--output", tour.directory, "Directory for the results")->capture_default_str();
  add_example_parameters(*tour_command, tour.parameters);
  add_run_settings(*tour_command, tour.settings);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      // --help and --version print to stdout and succeed.
      return app.exit(error) == 0 ? EXIT_OK : EXIT_USAGE;
    }
    report(error.what());
    fmt::print(stderr, "Run with --help for more information.\n");
    return EXIT_USAGE;
  }

  Outcome outcome;
  if (*example_command) outcome = example.run();
  else if (*place_command) outcome = place.run();
  else if (*templates_command) outcome = templates.run();
  else if (*map_command) outcome = memory_map.run();
  else if (*memory_command) {
    outcome = memory.program_path.empty() ? misused(kivo::Error{"memory: PROGRAM is required"}) : memory.run();
  }
  else if (*layout_command) outcome = layout.run();
  else if (*decode_command) outcome = decode.run();
  else if (*trace_command) outcome = trace.run();
  else if (*summary_command) outcome = summary.run();
  else if (*scale_command) outcome = f143_scale.scale();
  else if (*encode_command) outcome = f143_encode.encode();
  else if (*decode_f143_command) outcome = f143_decode.decode();
  else if (*tour_command) outcome = tour.run();
  if (!outcome) return EXIT_OK;
  report(outcome->error.message);
  return outcome->usage ? EXIT_USAGE : EXIT_FAILED;
}

}  // namespace

int run(int argc, const char* const* argv) noexcept {
  try {
    return run_command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& error) {
    report(fmt::format("unexpected failure: {}", error.what()));
  } catch (...) {
    report("unexpected failure");
  }
  return EXIT_FAILED;
}

}  // namespace kivo_cli
