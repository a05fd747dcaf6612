// The tool's work on the example programs: the whole card (1472 tiles, 24
// layers) and sweeps over tiles and layers. Each card-wide operation runs with
// one and with two threads where it takes threads, and beside it its floor:
// the least work any implementation must do on the same data, measured in the
// same run, so that scripts/bench.sh can print each operation against it. A
// floor benchmark is named after its operation with "Floor" added.
//
// Every program is generated on first use and kept for the whole run (the
// sweeps together hold about three whole cards).
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <cstring>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include "kivo_cli/cli.hpp"

#include "kivo_runtime/memory_profile.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_tool/card_operations.hpp"
#include "kivo_io/files.hpp"
#include "kivo_report/trace_export.hpp"
#include "kivo_workload/example_host_result.hpp"
#include "kivo_workload/example_program.hpp"
#include "support/scratch.hpp"

namespace {

using kivo_store::Encoding;

constexpr std::int64_t CARD_TILES = 1472;
constexpr std::int64_t CARD_LAYERS = 24;

// The example program of `tiles` tiles and `layers` layers, seed 1.
const kivo_records::Program& program_of(std::int64_t tiles, std::int64_t layers) {
  static std::map<std::pair<std::int64_t, std::int64_t>, kivo_records::Program> programs;
  auto found = programs.find({tiles, layers});
  if (found == programs.end()) {
    kivo_workload::ExampleParameters parameters;
    parameters.tiles = static_cast<std::uint16_t>(tiles);
    parameters.layers = static_cast<std::uint32_t>(layers);
    auto generated = kivo_workload::generate_example_program(parameters);
    if (!generated) throw std::runtime_error(generated.error().message);
    found = programs.emplace(std::pair{tiles, layers}, *std::move(generated)).first;
  }
  return found->second;
}

const kivo_records::Program& card_program() { return program_of(CARD_TILES, CARD_LAYERS); }

// The step-granularity profile layout of a program, kept like the programs.
const kivo_runtime::ProfileLayout& layout_of(std::int64_t tiles, std::int64_t layers) {
  static std::map<std::pair<std::int64_t, std::int64_t>, kivo_runtime::ProfileLayout> layouts;
  auto found = layouts.find({tiles, layers});
  if (found == layouts.end()) {
    auto built = kivo_tool::build_profile_layout(program_of(tiles, layers), kivo_runtime::ProfileGranularity::Step, {});
    if (!built) throw std::runtime_error(built.error().message);
    found = layouts.emplace(std::pair{tiles, layers}, *std::move(built)).first;
  }
  return found->second;
}

// The example host result of that layout, kept like the programs.
const std::vector<std::uint8_t>& host_result_of(std::int64_t tiles, std::int64_t layers) {
  static std::map<std::pair<std::int64_t, std::int64_t>, std::vector<std::uint8_t>> results;
  auto found = results.find({tiles, layers});
  if (found == results.end()) {
    auto result = kivo_workload::example_host_result(layout_of(tiles, layers), 1);
    if (!result) throw std::runtime_error(result.error().message);
    found = results.emplace(std::pair{tiles, layers}, *std::move(result)).first;
  }
  return found->second;
}

// Times `operation`, which returns a kivo::Result, over the benchmark's
// loop; a failure ends the benchmark with its message.
template <class Operation>
void time_operation(benchmark::State& state, Operation operation) {
  for (auto _ : state) {
    auto result = operation();
    if (!result) {
      state.SkipWithError(result.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(result);
  }
}

// The sweep: tiles at the full depth, then layers over the full card. The
// input size N is tiles x layers, which the allocations, steps and samples
// all grow with.
void sweep(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"tiles", "layers"});
  for (const std::int64_t tiles : {92, 184, 368, 736}) benchmark->Args({tiles, CARD_LAYERS});
  for (const std::int64_t layers : {3, 6, 12}) benchmark->Args({CARD_TILES, layers});
  benchmark->Args({CARD_TILES, CARD_LAYERS});
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime();
}

const kivo_records::Program& swept_program(const benchmark::State& state) {
  return program_of(state.range(0), state.range(1));
}

void set_size(benchmark::State& state) { state.SetComplexityN(state.range(0) * state.range(1)); }

// The files of one run of the suite, in a folder no other run shares; it is
// removed when the suite ends.
const kivo_testing::ScratchFolder& scratch() {
  static const kivo_testing::ScratchFolder folder;
  return folder;
}

std::filesystem::path stored_path(Encoding encoding) {
  return scratch().path(encoding == Encoding::Json ? "card.json" : "card.cbor");
}

void BM_GenerateCardExample(benchmark::State& state) {
  for (auto _ : state) {
    auto program = kivo_workload::generate_example_program({});
    benchmark::DoNotOptimize(program);
  }
}
BENCHMARK(BM_GenerateCardExample)->Unit(benchmark::kSecond)->Iterations(1);

void BM_WriteCardProgram(benchmark::State& state) {
  const auto encoding = static_cast<Encoding>(state.range(0));
  const auto& program = card_program();
  const auto path = stored_path(encoding);
  for (auto _ : state) {
    auto written = kivo_store::write_file(path, program, encoding);
    if (!written) state.SkipWithError(written.error().message.c_str());
  }
  const auto bytes = std::filesystem::file_size(path);
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes) * state.iterations());
  state.counters["file_MB"] = static_cast<double>(bytes) / 1e6;
  state.SetLabel(encoding == Encoding::Json ? "json" : "binary");
}
BENCHMARK(BM_WriteCardProgram)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_ReadCardProgram(benchmark::State& state) {
  const auto encoding = static_cast<Encoding>(state.range(0));
  const auto path = stored_path(encoding);
  if (!std::filesystem::exists(path)) {
    if (auto written = kivo_store::write_file(path, card_program(), encoding); !written) {
      state.SkipWithError(written.error().message.c_str());
      return;
    }
  }
  for (auto _ : state) {
    auto program = kivo_store::read_file<kivo_records::Program>(path);
    if (!program) state.SkipWithError(program.error().message.c_str());
    benchmark::DoNotOptimize(program);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(std::filesystem::file_size(path)) * state.iterations());
  state.SetLabel(encoding == Encoding::Json ? "json" : "binary");
}
BENCHMARK(BM_ReadCardProgram)->Arg(0)->Arg(1)->Unit(benchmark::kSecond)->Iterations(1);

void BM_PlaceCard(benchmark::State& state) {
  const auto& program = card_program();
  time_operation(state, [&] { return kivo_tool::place_program(program, {static_cast<unsigned>(state.range(0)), {}}); });
}
BENCHMARK(BM_PlaceCard)->ArgName("jobs")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_TemplatesCard(benchmark::State& state) {
  const auto& program = card_program();
  time_operation(state, [&] {
    return kivo_tool::plan_program_templates(program, {static_cast<unsigned>(state.range(0)), {}});
  });
}
BENCHMARK(BM_TemplatesCard)->ArgName("jobs")->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ProfileLayoutCard(benchmark::State& state) {
  const auto& program = card_program();
  const auto granularity = static_cast<kivo_runtime::ProfileGranularity>(state.range(1));
  time_operation(state, [&] {
    return kivo_tool::build_profile_layout(program, granularity, {static_cast<unsigned>(state.range(0)), {}});
  });
}
BENCHMARK(BM_ProfileLayoutCard)
    ->ArgNames({"jobs", "granularity"})
    ->ArgsProduct({{1, 2},
                   {static_cast<int>(kivo_runtime::ProfileGranularity::Graph),
                    static_cast<int>(kivo_runtime::ProfileGranularity::Phase),
                    static_cast<int>(kivo_runtime::ProfileGranularity::Step)}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Placement: the common code base over the graph's allocations, then every
// tile's code and data packed into its gaps.
void BM_Place(benchmark::State& state) {
  const auto& program = swept_program(state);
  time_operation(state, [&] { return kivo_tool::place_program(program, {1, {}}); });
  set_size(state);
}
BENCHMARK(BM_Place)->Apply(sweep)->Complexity();

// One pass over what placement reads: every allocation's tile, address, size
// and lifetime, and every tile's runtime end, objects and extra ranges.
void BM_PlaceFloor(benchmark::State& state) {
  const auto& program = swept_program(state);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& allocation : program.graph.schedule.allocations) {
      sum += allocation.tile + allocation.address + allocation.size + allocation.live_from + allocation.live_until;
    }
    for (const auto& inputs : program.tile_inputs) {
      sum += inputs.runtime_end;
      for (const auto* ranges : {&inputs.executable_objects, &inputs.data_objects, &inputs.additional_reserved,
                                 &inputs.additional_available}) {
        for (const auto& range : *ranges) sum += range.start ^ range.end;
      }
    }
    benchmark::DoNotOptimize(sum);
  }
  set_size(state);
}
BENCHMARK(BM_PlaceFloor)->Apply(sweep);

// Static templates and exchange/compute runs of every tile.
void BM_Templates(benchmark::State& state) {
  const auto& program = swept_program(state);
  time_operation(state, [&] { return kivo_tool::plan_program_templates(program, {1, {}}); });
  set_size(state);
}
BENCHMARK(BM_Templates)->Apply(sweep)->Complexity();

// One pass over every tile's steps touching what the planner compares: the
// kind, phase and epoch, an exchange row's words, a call's operation, output,
// inputs, addresses and arguments; and the tile's template regions.
void BM_TemplatesFloor(benchmark::State& state) {
  const auto& program = swept_program(state);
  for (auto _ : state) {
    std::uint64_t sum = 0;
    for (const auto& tile_program : program.tile_programs) {
      for (const auto& step : tile_program.steps) {
        sum += step.kind.index() + step.phase();
        if (const auto* exchange = std::get_if<kivo_compiler::LoweredTileStep::Exchange>(&step.kind)) {
          sum += exchange->epoch;
          for (const std::uint32_t word : exchange->words()) sum += word;
        } else if (const auto* compute = std::get_if<kivo_compiler::LoweredTileStep::Compute>(&step.kind)) {
          const auto& command = compute->command;
          sum += command.op.index + command.output.index + command.output_address +
                 command.specialization.operation.size() + command.metadata.size();
          for (const auto& input : command.inputs) sum += input.index;
          for (const std::uint32_t address : command.input_addresses) sum += address;
          for (const std::uint32_t argument : command.arguments) sum += argument;
        }
      }
    }
    for (const auto& inputs : program.tile_inputs) {
      sum += inputs.template_cursor + inputs.template_regions.size() + inputs.plan_addresses.size();
    }
    benchmark::DoNotOptimize(sum);
  }
  set_size(state);
}
BENCHMARK(BM_TemplatesFloor)->Apply(sweep);

// The profiled steps of every tile, at step granularity.
void BM_ProfileLayout(benchmark::State& state) {
  const auto& program = swept_program(state);
  time_operation(state, [&] {
    return kivo_tool::build_profile_layout(program, kivo_runtime::ProfileGranularity::Step, {1, {}});
  });
  set_size(state);
}
BENCHMARK(BM_ProfileLayout)->Apply(sweep)->Complexity();

void BM_MemoryProfile(benchmark::State& state) {
  const auto& program = swept_program(state);
  time_operation(state, [&] { return kivo_runtime::allocator_memory_profile(program.graph); });
  set_size(state);
}
BENCHMARK(BM_MemoryProfile)->Apply(sweep)->Complexity();

// What no memory profile can leave out: the card's allocations sorted into
// region order (by tile, address, live_from and live_until, schedule order
// among equal keys) and one region record built for each in its tile's
// list, with its category and a name as long as the real one (most are
// longer than a string's inline buffer, so each takes an allocation of its
// own, as the real names do).
void BM_MemoryProfileFloor(benchmark::State& state) {
  using kivo_compiler::AllocationKind;
  using kivo_package::memory_profile::MemoryRegion;
  const auto& schedule = swept_program(state).graph.schedule;
  const auto& allocations = schedule.allocations;
  std::vector<std::size_t> name_lengths;  // in region order
  {
    const auto profile = kivo_runtime::allocator_memory_profile(swept_program(state).graph);
    if (!profile) {
      state.SkipWithError(profile.error().message.c_str());
      return;
    }
    for (const auto& tile : profile->tiles) {
      for (const auto& region : tile.regions) name_lengths.push_back(region.name.size());
    }
  }
  if (name_lengths.size() != allocations.size()) {
    state.SkipWithError("the floor expects every allocation on a tile of the schedule");
    return;
  }
  const auto category_of = [](const AllocationKind& kind) {
    if (std::holds_alternative<AllocationKind::HomeAlias>(kind.kind)) return "home_alias";
    if (std::holds_alternative<AllocationKind::ExchangeStaging>(kind.kind)) return "exchange_staging";
    return "home";
  };
  struct Key {
    std::uint16_t tile;
    std::uint32_t address;
    std::uint64_t live_from;
    std::uint64_t live_until;
    std::uint32_t index;
  };
  for (auto _ : state) {
    std::vector<Key> keys;
    keys.reserve(allocations.size());
    std::vector<std::size_t> per_tile(schedule.tile_count, 0);
    for (std::uint32_t i = 0; i < allocations.size(); ++i) {
      const auto& allocation = allocations[i];
      keys.push_back(Key{allocation.tile, allocation.address, allocation.live_from, allocation.live_until, i});
      ++per_tile[allocation.tile];
    }
    std::sort(keys.begin(), keys.end(), [](const Key& left, const Key& right) {
      return std::tie(left.tile, left.address, left.live_from, left.live_until, left.index) <
             std::tie(right.tile, right.address, right.live_from, right.live_until, right.index);
    });
    std::vector<std::vector<MemoryRegion>> tiles(schedule.tile_count);
    for (std::size_t tile = 0; tile < tiles.size(); ++tile) tiles[tile].reserve(per_tile[tile]);
    for (std::size_t position = 0; position < keys.size(); ++position) {
      const auto& allocation = allocations[keys[position].index];
      tiles[allocation.tile].push_back(MemoryRegion{allocation.address, allocation.size, category_of(allocation.kind),
                                                    std::string(name_lengths[position], 'n'), allocation.tensor.index,
                                                    allocation.live_from, allocation.live_until});
    }
    benchmark::DoNotOptimize(tiles.data());
  }
  set_size(state);
}
BENCHMARK(BM_MemoryProfileFloor)->Apply(sweep);

void BM_ProfileDecode(benchmark::State& state) {
  const auto& layout = layout_of(state.range(0), state.range(1));
  const auto& host_result = host_result_of(state.range(0), state.range(1));
  // One untimed run first, so that neither this nor its floor pays for the
  // first touch of the memory the report takes.
  benchmark::DoNotOptimize(layout.decode(host_result, 1'850'000'000));
  time_operation(state, [&] { return layout.decode(host_result, 1'850'000'000); });
  state.SetBytesProcessed(static_cast<std::int64_t>(host_result.size()) * state.iterations());
  set_size(state);
}
BENCHMARK(BM_ProfileDecode)->Apply(sweep)->Complexity();

// A report must hold a copy of every step: the layout's steps copied once,
// plus every sample word read.
void BM_ProfileDecodeFloor(benchmark::State& state) {
  const auto& layout = layout_of(state.range(0), state.range(1));
  const auto& host_result = host_result_of(state.range(0), state.range(1));
  const auto copy_steps = [&layout] {
    std::vector<std::vector<kivo_package::ProfileStep>> steps;
    steps.reserve(layout.tiles.size());
    for (const auto& tile : layout.tiles) steps.push_back(tile.steps);
    return steps;
  };
  benchmark::DoNotOptimize(copy_steps());
  for (auto _ : state) {
    const auto steps = copy_steps();
    std::uint32_t sum = 0;
    for (std::size_t offset = 0; offset + 4 <= host_result.size(); offset += 4) {
      std::uint32_t word = 0;
      std::memcpy(&word, host_result.data() + offset, 4);
      sum += word;
    }
    benchmark::DoNotOptimize(steps.data());
    benchmark::DoNotOptimize(sum);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(host_result.size()) * state.iterations());
  set_size(state);
}
BENCHMARK(BM_ProfileDecodeFloor)->Apply(sweep);

// Whole `kivo` commands on the whole card's stored program (binary form):
// reading it, the operation, the summary and writing the result, with one
// and with two threads. The command's printing goes to /dev/null.
void BM_KivoCommand(benchmark::State& state) {
  const char* const commands[][3] = {
      {"place", "", ""}, {"templates", "", ""}, {"profile", "layout", "--granularity=step"}, {"memory", "", ""}};
  const auto* command = commands[state.range(0)];
  const auto program_path = stored_path(Encoding::Binary);
  if (!std::filesystem::exists(program_path)) {
    if (auto written = kivo_store::write_file(program_path, card_program(), Encoding::Binary); !written) {
      state.SkipWithError(written.error().message.c_str());
      return;
    }
  }
  const auto output_path = scratch().path("result.cbor");
  const std::string program = program_path.string();
  const std::string output = output_path.string();
  const std::string jobs = std::to_string(state.range(1));
  std::vector<const char*> argv{"kivo", command[0]};
  if (*command[1] != 0) argv.push_back(command[1]);
  argv.insert(argv.end(), {program.c_str(), "-o", output.c_str(), "--quiet", "--jobs", jobs.c_str()});
  if (*command[2] != 0) argv.push_back(command[2]);

  std::fflush(stdout);
  const int saved_stdout = dup(STDOUT_FILENO);
  const int null_output = open("/dev/null", O_WRONLY);
  dup2(null_output, STDOUT_FILENO);
  int status = 0;
  for (auto _ : state) status = kivo_cli::run(static_cast<int>(argv.size()), argv.data());
  std::fflush(stdout);
  dup2(saved_stdout, STDOUT_FILENO);
  close(null_output);
  close(saved_stdout);
  if (status != 0) state.SkipWithError("the command failed");
  std::filesystem::remove(output_path);
  state.SetLabel(std::string(command[0]) + (*command[1] != 0 ? std::string(" ") + command[1] : ""));
}
BENCHMARK(BM_KivoCommand)
    ->ArgNames({"command", "jobs"})
    ->ArgsProduct({{0, 1, 2, 3}, {1, 2}})
    ->Unit(benchmark::kSecond)
    ->Iterations(1)
    ->UseRealTime();

// The report of the sweep point's profiled run, as columns.
kivo::Result<kivo_records::ReportColumns> report_of(const benchmark::State& state) {
  KIVO_TRY(const auto report, layout_of(state.range(0), state.range(1))
                                  .decode(host_result_of(state.range(0), state.range(1)), 1'850'000'000));
  return kivo_records::report_columns(report);
}

// The trace writer over the sweep, every sample of every tile: a measure of
// the writer, not a trace anyone would open (the whole card's is gigabytes).
// Reports events per second of wall time and of the process's processor time
// (on a busy machine the two part), and the file's size.
void BM_WriteTrace(benchmark::State& state) {
  const auto decoded = report_of(state);
  if (!decoded) {
    state.SkipWithError(decoded.error().message.c_str());
    return;
  }
  const auto& report = *decoded;
  const auto path = scratch().path("trace.json");
  std::uint64_t events = 0;
  const std::clock_t processor_start = std::clock();
  for (auto _ : state) {
    auto written = kivo_report::write_trace(path, report, {});
    if (!written) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
    events = *written;
  }
  const double processor_seconds = static_cast<double>(std::clock() - processor_start) / CLOCKS_PER_SEC;
  state.counters["events_per_second"] =
      benchmark::Counter(static_cast<double>(events), benchmark::Counter::kIsIterationInvariantRate);
  if (processor_seconds > 0) {
    state.counters["events_per_processor_second"] =
        static_cast<double>(events) * static_cast<double>(state.iterations()) / processor_seconds;
  }
  state.counters["file_MB"] = static_cast<double>(std::filesystem::file_size(path)) / 1e6;
  std::filesystem::remove(path);
  set_size(state);
}
BENCHMARK(BM_WriteTrace)->Apply(sweep)->Complexity();

// Its floor: writing a file of the same size from memory in the same pieces.
void BM_WriteTraceFloor(benchmark::State& state) {
  const auto decoded = report_of(state);
  if (!decoded) {
    state.SkipWithError(decoded.error().message.c_str());
    return;
  }
  const auto& report = *decoded;
  const auto path = scratch().path("trace.json");
  if (auto written = kivo_report::write_trace(path, report, {}); !written) {
    state.SkipWithError(written.error().message.c_str());
    return;
  }
  const auto size = std::filesystem::file_size(path);
  const std::string piece(std::size_t{8} << 20U, ' ');
  for (auto _ : state) {
    auto file = kivo_io::AtomicFile::create(path);
    for (std::uintmax_t left = size; file && left > 0;) {
      const auto bytes = static_cast<std::size_t>(std::min<std::uintmax_t>(left, piece.size()));
      if (auto done = file->write(std::string_view(piece).substr(0, bytes)); !done) {
        state.SkipWithError(done.error().message.c_str());
        break;
      }
      left -= bytes;
    }
    if (!file || !file->commit()) state.SkipWithError("cannot write the floor's file");
  }
  std::filesystem::remove(path);
  set_size(state);
}
BENCHMARK(BM_WriteTraceFloor)->Apply(sweep);

}  // namespace
