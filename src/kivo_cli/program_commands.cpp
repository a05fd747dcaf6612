/*
 * Carries out the commands that make or read a stored program, or compare two memory profiles, and
 * registers them with their options on the CLI11 app. add_program_commands binds the options to
 * the fields of shared command objects; once parsing picks a command, its callback calls run() and
 * stores the Outcome, empty on success. A run() reports a wrong command line through misused() and
 * an error in the work through failed(). `place`, `templates` and `memory` hand their work and
 * their summary to run_on_program as two callbacks, while the others do their own opening, writing
 * and printing. `example` and `run` share the helpers for the simulated run, so that a seed or a
 * known change means the same in both.
 */
#include "kivo_cli/program_commands.hpp"

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_io/file_names.hpp"
#include "kivo_io/files.hpp"
#include "kivo_report/memory_compare.hpp"
#include "kivo_report/memory_map_page.hpp"
#include "kivo_report/summaries.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_workload/example_host_result.hpp"

namespace kivo_cli {

namespace fs = std::filesystem;

namespace {

/// Reads the memory profile at `path` and checks that it lists each tile
/// once, naming the path on failure.
kivo::Result<kivo_package::memory_profile::MemoryProfile> read_memory_profile(const std::string& path) {
  KIVO_TRY(auto profile, kivo_store::read_file<kivo_package::memory_profile::MemoryProfile>(path));
  // The path is put in front here because the check is given only the profile and cannot say which
  // file it came from. `memory compare` reads two files, so the message has to tell them apart.
  if (auto tiles = kivo_report::check_memory_tiles(profile); !tiles) return kivo::fail("{}: {}", path, tiles.error().message);
  return profile;
}

/// Returns the host result of a simulated run of `program` at
/// `granularity` with the run `run`.
kivo::Result<std::vector<std::uint8_t>> simulated_run(const kivo_records::ProgramParts& program,
                                                      kivo_runtime::ProfileGranularity granularity,
                                                      const kivo_workload::ExampleRun& run, const RunSettings& settings) {
  // The layout is built in memory for this one run and is not stored. When a stored layout exists,
  // RunCommand::run skips this function and hands that layout straight to example_host_result.
  KIVO_TRY(const auto layout, kivo_tool::build_layout_columns(program, granularity, run_options(settings, "profile layout")));
  return kivo_workload::example_host_result(layout, run);
}

/// The run `model` asks for, its seed `seed` unless it names one.
kivo_workload::ExampleRun example_run(const RunModelOptions& model, std::uint64_t seed) {
  kivo_workload::ExampleRun run;
  // The fallback depends on whether a seed was given, not on its value, so --run-seed 0 is used as
  // 0.
  run.seed = model.run_seed.value_or(seed);
  run.slower_kernel = model.slower_kernel;
  run.slower_tile = model.slower_tile;
  // The factor counts only when a kernel or a tile is named. With neither, the default slowdown of
  // 1.5 becomes 1.0 and the run is unchanged; with slower_tile set to 0 it stays 1.5, because the
  // test asks whether the optional holds a value, not whether the tile is nonzero.
  run.factor = model.slower_kernel.empty() && !model.slower_tile ? 1.0 : model.slowdown;
  return run;
}

/// The line that says what host result was written, at `granularity`.
std::string host_result_line(std::size_t bytes, std::string_view granularity, const RunModelOptions& model,
                             std::uint64_t seed) {
  // The seed falls back exactly as in example_run. Keep the two in step, or the line will name a
  // seed the run did not use.
  std::string line = fmt::format("host result       {} bytes at {} granularity, run seed {}", bytes, granularity,
                                 model.run_seed.value_or(seed));
  // The known change is mentioned only where example_run applies it, and a kernel and a tile can
  // both appear. Tile 7 at 1.5 adds ", physical tile 7 1.5 times as slow".
  if (!model.slower_kernel.empty()) line += fmt::format(", {} {} times as slow", model.slower_kernel, model.slowdown);
  if (model.slower_tile) line += fmt::format(", physical tile {} {} times as slow", *model.slower_tile, model.slowdown);
  return line + "\n";
}

}  // namespace

// Checks the granularity and the target first, so that a mistake on the command line is reported
// before a program is opened. The host result then comes from one of two sources, a stored layout
// or a program whose layout is built on the way, and both meet again at the write.
Outcome RunCommand::run() const {
  auto chosen = kivo_tool::parse_granularity(model.granularity);
  if (!chosen) return misused(chosen.error());
  if (auto bad = check_target(host_result)) return bad;
  // A stored program does not know the seed it was made with: a run takes
  // seed 1, as `kivo example` does by default, unless --run-seed says.
  const std::uint64_t seed = 1;
  // The program's layout, when it is stored, spares building it again: the
  // run needs nothing else, and it was made at its own granularity.
  const bool from_layout = kivo_store::is_compact_layout_file(program_path);
  // The flag is needed because model.granularity holds "phase" by default, so its value alone
  // cannot tell whether the user asked for it.
  if (from_layout && granularity_given) {
    return misused(kivo::Error{fmt::format(
        "--granularity: {} is a profile layout, made at a granularity of its own: give --granularity with a program",
        program_path)});
  }
  // A placeholder that is never reported: each branch below either assigns `bytes` or returns
  // first.
  kivo::Result<std::vector<std::uint8_t>> bytes = kivo::fail("no run");
  if (from_layout) {
    auto layout = kivo_store::read_layout_columns(program_path);
    if (!layout) return failed(layout.error());
    bytes = kivo_workload::example_host_result(*layout, example_run(model, seed));
  } else {
    auto program = open_program(program_path, settings);
    if (!program) return failed(program.error());
    bytes = simulated_run(**program, *chosen, example_run(model, seed), settings);
  }
  // Puts the program's path before an error from making the run, whichever branch it came from.
  // Errors from reading the layout or opening the program have already returned above, as they
  // stand.
  if (!bytes) return failed(kivo::Error{fmt::format("{}: {}", program_path, bytes.error().message)});
  auto written = kivo_io::write_bytes(host_result, *bytes);
  if (!written) return failed(written.error());
  // For a layout the granularity is not read back, so the line says "at the layout's granularity"
  // rather than show the unused default.
  fmt::print("{}", host_result_line(bytes->size(), from_layout ? "the layout's" : model.granularity, model, seed));
  return std::nullopt;
}

// Both targets and the granularity are checked before the program is generated. The granularity is
// parsed even when no host result is asked for.
Outcome ExampleCommand::run() const {
  if (auto bad = check_output(output, {host_result})) return bad;
  auto chosen = kivo_tool::parse_granularity(model.granularity);
  if (!chosen) return misused(chosen.error());
  auto program = kivo_workload::generate_example_program(parameters, {settings.jobs, {}});
  if (!program) return failed(program.error());

  // The host result is built, written to its temporary and synced first; it
  // goes in place only once the program is, so that a failure leaves both
  // files as they were. The program is streamed to its own temporary rather than held
  // as bytes beside the records: a whole-card program takes hundreds of
  // megabytes.
  std::optional<kivo_io::AtomicFile> host_file;
  // Kept outside the block because `bytes` is gone by the time the closing line is printed.
  std::size_t host_bytes = 0;
  if (!host_result.empty()) {
    // HeldProgram presents the records in memory as ProgramParts, so the same simulated_run serves
    // here and for a program opened from disk. The run's seed falls back to the program's own,
    // where `kivo run` falls back to 1.
    auto bytes = simulated_run(kivo_records::HeldProgram(*program), *chosen, example_run(model, parameters.seed), settings);
    if (!bytes) return failed(bytes.error());
    auto staged = kivo_io::stage_bytes(host_result, *bytes);
    if (!staged) return failed(staged.error());
    // On disk before the program goes in place: only its rename is left.
    if (auto sealed = staged->seal(); !sealed) return failed(sealed.error());
    // Moves the staged file out of this block's result, so that it lives until the commit after
    // the program is written.
    host_file.emplace(*std::move(staged));
    host_bytes = bytes->size();
  }
  if (auto bad = write_output(output, *program)) return bad;
  if (host_file) {
    if (auto committed = host_file->commit(); !committed) return failed(committed.error());
  }
  // The summary is printed only once the writes and the commit have succeeded, so a failed command
  // does not print figures for files it did not finish.
  fmt::print("{}", kivo_report::summarize_program(*program));
  if (host_file) fmt::print("{}", host_result_line(host_bytes, model.granularity, model, parameters.seed));
  return std::nullopt;
}

Outcome PlaceCommand::run() const {
  // Placement and its summary take each tile's inputs but its exchange plans.
  std::vector<kivo_records::TileInputs> inputs;
  // The first callback fills `inputs` and the second reads it. Both capture it by reference, and
  // the order holds because the summary needs the placement that the first one returns.
  return run_on_program(
      program_path, settings, output, kivo_store::GraphPart::Allocations,
      [&](const kivo_records::ProgramParts& program) -> kivo::Result<kivo_records::PlacementResult> {
        // Assigns to the outer `inputs`. Declaring a new variable here would hide it and leave the
        // summary with an empty vector.
        KIVO_TRY(inputs, kivo_tool::read_placement_inputs(program, run_options(settings, "read tiles")));
        return kivo_tool::place_program(program.graph(), inputs, run_options(settings, "place"));
      },
      [&](const kivo_records::ProgramParts& program, const auto& placement) {
        return kivo_report::summarize_placement(program.graph(), inputs, placement);
      });
}

Outcome TemplatesCommand::run() const {
  // The summary takes each tile's template cursor from its inputs.
  std::vector<kivo_records::TileInputs> inputs;
  // Has the same shape as PlaceCommand::run, but the planner takes the program itself: `inputs` is
  // read for the summary alone. It is read before planning, so a read error ends the command
  // before that work starts.
  return run_on_program(
      program_path, settings, output, kivo_store::GraphPart::Allocations,
      [&](const kivo_records::ProgramParts& program) -> kivo::Result<kivo_records::TemplatesResult> {
        KIVO_TRY(inputs, kivo_tool::read_placement_inputs(program, run_options(settings, "read tiles")));
        return kivo_tool::plan_program_templates(program, run_options(settings, "templates"));
      },
      [&](const kivo_records::ProgramParts&, const auto& templates) {
        return kivo_report::summarize_templates(inputs, templates);
      });
}

Outcome MemoryCommand::run() const {
  // Asks for the whole graph, where placing and planning templates ask for the allocations part.
  // The summary needs nothing but the profile, so no state is shared between the callbacks.
  return run_on_program(
      program_path, settings, output, kivo_store::GraphPart::Whole,
      [&](const kivo_records::ProgramParts& program) {
        return kivo_tool::build_memory_profile(program.graph(), run_options(settings, "memory"));
      },
      [](const kivo_records::ProgramParts&, const auto& profile) { return kivo_report::summarize_memory(profile); });
}

// Runs its steps in sequence instead of through run_on_program, since the result is an HTML page
// that needs the graph, the tile inputs and the memory profile together. Each step returns its own
// error, and the page is written only when all three are at hand.
Outcome MemoryMapCommand::run() const {
  if (auto bad = check_target(output)) return bad;
  auto program = open_program(program_path, settings);
  if (!program) return failed(program.error());
  // A reference into what `program` holds, so `program` must stay alive until the page is written.
  const kivo_store::ProgramFile& parts = **program;
  auto inputs = kivo_tool::read_placement_inputs(parts, run_options(settings, "read tiles"));
  if (!inputs) return failed(inputs.error());
  auto profile = kivo_tool::build_memory_profile(parts.graph(), run_options(settings, "memory map"));
  if (!profile) return failed(profile.error());
  // Only the file name goes into the title: "runs/a.cbor" gives "memory of a.cbor".
  const std::string title = fmt::format("memory of {}", fs::path(program_path).filename().string());
  auto regions = kivo_report::write_memory_map(output, *profile, parts.graph(), *inputs, title, timeline_page);
  if (!regions) return failed(regions.error());
  // The write returns the number of regions, which is shown here. The path is made absolute so
  // that it can be opened from any directory.
  fmt::print("memory map        {} regions of {} tiles: {}\n", *regions, profile->tiles.size(),
             fs::absolute(output).string());
  fmt::print("highest peak use  {}\n", kivo_report::highest_peak_tiles(*profile, 5, "bytes"));
  return std::nullopt;
}

// Checks the optional output before reading either profile, then compares, writes and prints in
// that order. If the write fails, no tables are printed.
Outcome MemoryCompareCommand::run() const {
  if (!output.empty()) {
    // The extension is checked because JSON is the only form written here; another name would not
    // match the content.
    if (!kivo_io::has_extension(output, ".json")) {
      return misused(kivo::Error{fmt::format("{}: a comparison is written as JSON: name it .json", output)});
    }
    if (auto bad = check_target(output)) return bad;
  }
  auto before = read_memory_profile(base_path);
  if (!before) return failed(before.error());
  auto after = read_memory_profile(new_path);
  if (!after) return failed(after.error());
  auto comparison = kivo_report::compare_memory(*before, *after);
  if (!comparison) return failed(comparison.error());
  if (!output.empty()) {
    const std::string json = kivo_report::memory_comparison_json(*comparison);
    // The span only views the bytes of `json`, which must outlive the call. Its size leaves out
    // the string's terminating null, so none reaches the file.
    auto written = kivo_io::write_bytes(output, std::span(reinterpret_cast<const std::uint8_t*>(json.data()), json.size()));
    if (!written) return failed(written.error());
  }
  // `top` shortens only the printed tables. The JSON above is made from the whole comparison,
  // without that limit.
  fmt::print("{}", kivo_report::summarize_memory_comparison(*comparison, top));
  return std::nullopt;
}

namespace {

/// Adds the run model's options, each needing `needed` when given (the
/// host result of `kivo example`), the run's seed defaulting to `seed_default`.
void add_run_model_options(CLI::App& command, RunModelOptions& model, CLI::Option* needed, std::string_view seed_default) {
  // Hands the option back in both cases, so each one is registered the same way with or without a
  // dependency. `kivo run` passes null because its --host-result is required anyway.
  const auto needs = [needed](CLI::Option* option) { return needed != nullptr ? option->needs(needed) : option; };
  needs(command.add_option("--granularity", model.granularity, "Granularity of the run: graph, phase or step")
            ->check(CLI::IsMember({"graph", "phase", "step"}))
            ->capture_default_str());
  // The default is written into the help text by hand, since an empty optional has no value to
  // capture. `example` shows "(default: --seed)" and `run` shows "(default: 1)".
  needs(command.add_option("--run-seed", model.run_seed,
                           fmt::format("Seed of the run: another seed, another run of the same program (default: {})",
                                       seed_default)));
  needs(command.add_option("--slower-kernel", model.slower_kernel,
                           "A known change: every call of this kernel takes --slowdown times as long"));
  // The range includes both ends, so 0 and 1471 are accepted and 1472 is refused at parsing.
  needs(command.add_option("--slower-tile", model.slower_tile,
                           "A known change: every step of this physical tile takes --slowdown times as long")
            ->check(CLI::Range(0U, 1471U)));
  // The range said as people write it (CLI::Range would print 0.100000).
  const CLI::Validator factor_range(
      [](const std::string& text) -> std::string {
        char* end = nullptr;
        const double value = std::strtod(text.c_str(), &end);
        // Refuses text without a number, text after the number such as "1.5x", and values outside
        // the range; 0.1 and 100 themselves pass. The range test is negated as a whole so that
        // "nan", for which every comparison is false, is refused too.
        if (end == text.c_str() || *end != '\0' || !(value >= 0.1 && value <= 100.0)) {
          return "Value " + text + " not in range 0.1 to 100";
        }
        // CLI11 takes an empty string from a validator as a pass and any other as the error
        // message.
        return {};
      },
      "FLOAT in [0.1 - 100]");
  // Accepted without a kernel or tile to slow, in which case example_run ignores it.
  needs(command.add_option("--slowdown", model.slowdown, "The factor of the known change")
            ->check(factor_range)
            ->capture_default_str());
}

}  // namespace

void add_program_commands(CLI::App& app, Outcome& outcome) {
  // The options write into the object's fields during the parse, so it must stay at one address
  // after this function returns. The callback's copy of the shared pointer keeps it alive as long
  // as the app holds the callback; the other commands below do the same.
  auto example = std::make_shared<ExampleCommand>();
  auto* example_command = app.add_subcommand("example", "Write an example program: a transformer encoder over the card");
  add_example_parameters(*example_command, example->parameters);
  add_output(*example_command, example->output, true);
  auto* host = example_command->add_option("--host-result", example->host_result,
                                           "Also write the device host result of a profiled run of it");
  // Passing `host` makes CLI11 refuse the run's options unless --host-result is given too, as
  // without it there is no run for them to shape.
  add_run_model_options(*example_command, example->model, host, "--seed");
  add_run_settings(*example_command, example->settings);
  example_command->callback([example, &outcome] { outcome = example->run(); });

  auto run = std::make_shared<RunCommand>();
  auto* run_command = app.add_subcommand(
      "run", "Write the host result of a simulated profiled run of any stored program, as the example's run makes it");
  run_command->add_option("PROGRAM", run->program_path,
                          "Program file, or its profile layout in the compact form (.cbor) to run without building it")
      ->required();
  run_command->add_option("--host-result", run->host_result, "Host result to write")->required();
  add_run_model_options(*run_command, run->model, nullptr, "1");
  add_run_settings(*run_command, run->settings);
  add_program_reading(*run_command, run->settings);
  run_command->callback([run, run_command, &outcome] {
    // The count is known only after parsing, so it is read in the callback, and it must be set
    // before run(), which tests it.
    run->granularity_given = run_command->get_option("--granularity")->count() > 0;
    outcome = run->run();
  });

  auto place = std::make_shared<PlaceCommand>();
  auto* place_command = app.add_subcommand("place", "Place code and static data in every tile's memory");
  place_command->add_option("PROGRAM", place->program_path, "Program file")->required();
  add_output(*place_command, place->output, false);
  add_run_settings(*place_command, place->settings);
  add_program_reading(*place_command, place->settings);
  place_command->callback([place, &outcome] { outcome = place->run(); });

  auto templates = std::make_shared<TemplatesCommand>();
  auto* templates_command =
      app.add_subcommand("templates", "Plan static templates and exchange/compute runs for every tile");
  templates_command->add_option("PROGRAM", templates->program_path, "Program file")->required();
  add_output(*templates_command, templates->output, false);
  add_run_settings(*templates_command, templates->settings);
  add_program_reading(*templates_command, templates->settings);
  templates_command->callback([templates, &outcome] { outcome = templates->run(); });

  auto memory = std::make_shared<MemoryCommand>();
  auto* memory_command = app.add_subcommand("memory", "Build the memory profile of every tile");
  // Not marked required: `kivo memory map PROGRAM` takes its own.
  memory_command->add_option("PROGRAM", memory->program_path, "Program file");
  add_output(*memory_command, memory->output, false);
  add_run_settings(*memory_command, memory->settings);
  add_program_reading(*memory_command, memory->settings);

  auto memory_map = std::make_shared<MemoryMapCommand>();
  auto* map_command = memory_command->add_subcommand("map", "Write the memory map of every tile as one HTML page");
  map_command->add_option("PROGRAM", memory_map->program_path, "Program file")->required();
  map_command->add_option("-o,--output", memory_map->output, "Page to write (.html)")->required();
  map_command->add_option("--timeline-page", memory_map->timeline_page,
                          "Link to this timeline page (an address relative to the map) at the phase on view");
  add_run_settings(*map_command, memory_map->settings);
  add_program_reading(*map_command, memory_map->settings);
  map_command->callback([memory_map, &outcome] { outcome = memory_map->run(); });

  auto memory_compare = std::make_shared<MemoryCompareCommand>();
  auto* compare_command = memory_command->add_subcommand(
      "compare", "Print what changed from one memory profile to another: each tile's peak and the regions that changed");
  compare_command->add_option("BASE", memory_compare->base_path, "Memory profile before (.json or .cbor)")->required();
  compare_command->add_option("NEW", memory_compare->new_path, "Memory profile after")->required();
  compare_command->add_option("-o,--output", memory_compare->output, "Also write every figure for scripts (.json)");
  // At least one row: 0 is refused at parsing, and the upper end is 1048576. Both bounds are
  // std::size_t to match the type of `top`.
  compare_command->add_option("--top", memory_compare->top, "Rows to show of each table, the largest changes first")
      ->check(CLI::Range(std::size_t{1}, std::size_t{1} << 20U))
      ->capture_default_str();
  add_quiet(*compare_command, memory_compare->settings);
  compare_command->callback([memory_compare, &outcome] { outcome = memory_compare->run(); });
  // Runs after the callback of `map` or `compare` when one was chosen.
  memory_command->callback([memory, map_command, compare_command, &outcome] {
    // Without this return, the outcome that `map` or `compare` has just stored would be
    // overwritten, usually by the complaint about a missing PROGRAM.
    if (*map_command || *compare_command) return;
    // Does by hand what required() does for the other commands, and reports the missing argument
    // as a misuse.
    outcome = memory->program_path.empty() ? misused(kivo::Error{"memory: PROGRAM is required"}) : memory->run();
  });
}

}  // namespace kivo_cli
