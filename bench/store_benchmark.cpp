// Throughput of the stored forms: encoding and decoding a synthetic program
// of a few hundred tiles in JSON and in CBOR, in memory and through files;
// and reading the whole-card example program from its files with one and two
// threads, beside its floor: a deep copy of the same program in memory, the
// records any reader must build.
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "kivo_io/files.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_store/json/parsing.hpp"
#include "kivo_store/json/tape.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_workload/example_program.hpp"
#include "support/scratch.hpp"

namespace {

using kivo_compiler::LoweredTileStep;
using kivo_compiler::OpId;
using kivo_compiler::TensorId;
using kivo_store::Encoding;
using kivo_records::Program;

// `tiles` tiles, each running `phases` pairs of one compute phase (a kernel
// call with labels) and a two-epoch exchange phase (one row of 24 words of
// its own and the shared idle row), with the allocations and plan inputs of
// each tile.
Program synthetic_program(std::uint16_t tiles, std::uint64_t phases) {
  Program program;
  auto& schedule = program.graph.schedule;
  schedule.tile_count = tiles;
  const auto idle = kivo_compiler::make_row({0x40C00000});
  for (std::uint64_t phase = 0; phase < 2 * phases; ++phase) {
    if (phase % 2 == 0) {
      schedule.phases.push_back({kivo_compiler::Phase::Compute{{}, OpId{phase / 2}}});
    } else {
      schedule.phases.push_back({kivo_compiler::Phase::Exchange{}});
    }
  }
  for (std::uint16_t tile = 0; tile < tiles; ++tile) {
    kivo_compiler::LoweredTileProgram lowered{tile, {}};
    kivo_records::TileInputs inputs;
    inputs.tile = tile;
    inputs.runtime_end = 0x5A000;
    inputs.template_cursor = 0xC0000;
    for (std::uint64_t pair = 0; pair < phases; ++pair) {
      const std::uint64_t compute_phase = 2 * pair;
      kivo_compiler::LoweredComputeCommand command{
          OpId{pair}, compute_phase, TensorId{pair + 1}, {TensorId{pair}, TensorId{7}}, 0x60000,
          {0x61000, 0x62000}, {static_cast<std::uint32_t>(pair), 64},
          {"gemm_f32_accumulate", {64, 64, 64}, 6, "inner-block-3", 16},
          {{"label", "GEMM block (2, 5) inner block " + std::to_string(pair)}, {"layer", std::to_string(pair / 4)}}};
      lowered.steps.emplace_back().kind = LoweredTileStep::Compute{std::move(command)};
      std::vector<std::uint32_t> words(24);
      for (std::size_t i = 0; i < words.size(); ++i) {
        words[i] = static_cast<std::uint32_t>(0x10000000U + tile * 4096U + pair * 24U + i);
      }
      lowered.steps.emplace_back().kind =
          LoweredTileStep::Exchange{compute_phase + 1, 0, kivo_compiler::make_row(std::move(words))};
      lowered.steps.emplace_back().kind = LoweredTileStep::Exchange{compute_phase + 1, 1, idle};
      for (std::uint64_t epoch = 0; epoch < 2; ++epoch) {
        inputs.plan_addresses.push_back(static_cast<std::uint32_t>(0x90000 + 0x100 * (2 * pair + epoch)));
        inputs.plan_rows.push_back({1, 2, 3, 4});
        inputs.plan_patches.emplace_back(kivo_runtime::static_codegen::StaticPlanPatch{0x90004, 1, 0xDEAD});
      }
      schedule.allocations.push_back({TensorId{pair + 1}, tile, static_cast<std::uint32_t>(0x60000 + 64 * pair), 64,
                                      compute_phase, compute_phase + 2,
                                      kivo_compiler::AllocationKind{kivo_compiler::AllocationKind::Home{}}});
    }
    program.tile_programs.push_back(std::move(lowered));
    program.tile_inputs.push_back(std::move(inputs));
  }
  return program;
}

constexpr std::uint16_t TILES = 368;
constexpr std::uint64_t PHASES = 64;

Encoding encoding_of(const benchmark::State& state) {
  return state.range(0) == 0 ? Encoding::Json : Encoding::Binary;
}

void BM_EncodeProgram(benchmark::State& state) {
  const Program program = synthetic_program(TILES, PHASES);
  const Encoding encoding = encoding_of(state);
  std::size_t size = 0;
  for (auto _ : state) {
    auto bytes = kivo_store::encode(program, encoding);
    size = bytes->size();
    benchmark::DoNotOptimize(bytes);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(size));
  state.counters["document_MB"] = static_cast<double>(size) / 1e6;
  state.SetLabel(encoding == Encoding::Json ? "json" : "cbor");
}
BENCHMARK(BM_EncodeProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_DecodeProgram(benchmark::State& state) {
  const Encoding encoding = encoding_of(state);
  const std::string bytes = *kivo_store::encode(synthetic_program(TILES, PHASES), encoding);
  for (auto _ : state) {
    auto program = kivo_store::decode<Program>(bytes, "bench");
    if (!program) state.SkipWithError(program.error().message.c_str());
    benchmark::DoNotOptimize(program);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.counters["document_MB"] = static_cast<double>(bytes.size()) / 1e6;
  state.SetLabel(encoding == Encoding::Json ? "json" : "cbor");
}
BENCHMARK(BM_DecodeProgram)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Through a file: write_file's buffered stream and rename, and read_file's
// streamed parse.
void BM_WriteAndReadFile(benchmark::State& state) {
  const Encoding encoding = encoding_of(state);
  const Program program = synthetic_program(TILES, PHASES);
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path(encoding == Encoding::Json ? "program.json" : "program.cbor");
  for (auto _ : state) {
    if (auto written = kivo_store::write_file(path, program, encoding); !written) {
      state.SkipWithError(written.error().message.c_str());
      break;
    }
    auto read = kivo_store::read_file<Program>(path);
    if (!read) state.SkipWithError(read.error().message.c_str());
    benchmark::DoNotOptimize(read);
  }
  const auto size = std::filesystem::file_size(path);
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * 2 * static_cast<std::int64_t>(size));
  state.SetLabel(encoding == Encoding::Json ? "json" : "cbor");
}
BENCHMARK(BM_WriteAndReadFile)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// The whole-card example program (1472 tiles), generated once, and its two
// files, written on first use into a folder removed when the suite ends.
const Program& card_program() {
  static const Program program = [] {
    auto generated = kivo_workload::generate_example_program({});
    if (!generated) throw std::runtime_error(generated.error().message);
    return *std::move(generated);
  }();
  return program;
}

std::filesystem::path card_file(Encoding encoding) {
  static const kivo_testing::ScratchFolder folder;
  const auto path = folder.path(encoding == Encoding::Json ? "card.json" : "card.cbor");
  if (!std::filesystem::exists(path)) {
    if (auto written = kivo_store::write_file(path, card_program(), encoding); !written) {
      throw std::runtime_error(written.error().message);
    }
  }
  return path;
}

// Arguments: the encoding (0 JSON, 1 binary) and the threads. A JSON file is
// read by the ordinary reader whatever the threads, so it runs with one.
void read_arguments(benchmark::internal::Benchmark* benchmark) {
  benchmark->ArgNames({"binary", "jobs"})->Args({0, 1})->Args({1, 1})->Args({1, 2});
  benchmark->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);
}

void BM_ReadProgramFile(benchmark::State& state) {
  const Encoding encoding = encoding_of(state);
  const auto path = card_file(encoding);
  const kivo_store::ReadOptions options{static_cast<unsigned>(state.range(1))};
  for (auto _ : state) {
    auto program = kivo_store::read_program_file(path, options);
    if (!program) {
      state.SkipWithError(program.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(program);
  }
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(path));
  state.SetBytesProcessed(state.iterations() * size);
  state.counters["file_MB"] = static_cast<double>(size) / 1e6;
  state.SetLabel(encoding == Encoding::Json ? "json" : "cbor");
}
BENCHMARK(BM_ReadProgramFile)->Apply(read_arguments);

// The floor of a read: a deep copy of the program the file holds, made in
// the reader's parts (the graph, each tile's lowered program and inputs) on
// as many threads. Its bytes are the file's, so both print the same rate.
void BM_ReadProgramFileFloor(benchmark::State& state) {
  const Program& program = card_program();
  const auto size = static_cast<std::int64_t>(std::filesystem::file_size(card_file(encoding_of(state))));
  const std::size_t tiles = program.tile_programs.size();
  const kivo_io::RunOptions options{static_cast<unsigned>(state.range(1)), {}};
  for (auto _ : state) {
    Program copy;
    copy.tile_programs.resize(tiles);
    copy.tile_inputs.resize(tiles);
    const auto copied = kivo_io::run_per_tile<void>(1 + 2 * tiles, options, [&](std::size_t part) -> kivo::Result<void> {
      if (part == 0) {
        copy.graph = program.graph;
      } else if (part <= tiles) {
        copy.tile_programs[part - 1] = program.tile_programs[part - 1];
      } else {
        copy.tile_inputs[part - 1 - tiles] = program.tile_inputs[part - 1 - tiles];
      }
      return {};
    });
    benchmark::DoNotOptimize(copied);
    benchmark::DoNotOptimize(copy);
  }
  state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_ReadProgramFileFloor)->Apply(read_arguments);

// Parsing alone: the whole-card program's JSON file into a tape, by the
// general parser (0) and by the quick scanner with its fallback (1), the
// parser every JSON read uses.
void BM_ParseCardJson(benchmark::State& state) {
  auto file = kivo_io::MappedFile::open(card_file(Encoding::Json));
  if (!file) {
    state.SkipWithError(file.error().message.c_str());
    return;
  }
  const std::string_view bytes = file->bytes();
  for (auto _ : state) {
    kivo_store::json::Tape tape;
    tape.expect(bytes.size());
    auto parsed = state.range(0) == 0 ? kivo_store::json::parse_json_general(bytes, "card.json", tape)
                                      : kivo_store::json::parse_json(bytes, "card.json", tape);
    if (!parsed) {
      state.SkipWithError(parsed.error().message.c_str());
      break;
    }
    benchmark::DoNotOptimize(tape);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(bytes.size()));
  state.SetLabel(state.range(0) == 0 ? "general" : "quick");
}
BENCHMARK(BM_ParseCardJson)->ArgName("quick")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(2);

}  // namespace
