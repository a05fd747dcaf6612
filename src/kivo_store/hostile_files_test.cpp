// Stored documents damaged the ways files get damaged: cut short at every
// byte, bits flipped, counts that claim far more than the file holds. Each
// must be refused with a message naming the file, never read in part.
#include <array>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <new>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "kivo_io/files.hpp"
#include "kivo_store/profile_columns.hpp"
#include "kivo_store/program_file.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_store/stored_forms_fixtures.hpp"
#include "support/scratch.hpp"

namespace {

// The largest block asked of operator new while `watching` is set: a reader
// that makes room for what an array claims, before its elements prove
// themselves, asks for a block the size of the claim.
std::atomic<bool> watching{false};
std::atomic<std::size_t> largest{0};

}  // namespace

// Out of line, so that the compiler sees each block freed by the function
// that matches the one that made it.
[[gnu::noinline]] void* operator new(std::size_t size) {
  if (watching.load(std::memory_order_relaxed)) {
    std::size_t seen = largest.load(std::memory_order_relaxed);
    while (size > seen && !largest.compare_exchange_weak(seen, size, std::memory_order_relaxed)) {
    }
  }
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
[[gnu::noinline]] void operator delete(void* block) noexcept { std::free(block); }
[[gnu::noinline]] void operator delete(void* block, std::size_t /*size*/) noexcept { std::free(block); }

namespace {

using kivo_compiler::LoweredTileStep;
using kivo_store::Encoding;
using kivo_records::Program;

// A small program touching the main record kinds: a compute and an exchange
// phase, allocations of two kinds, a binding, shared rows, tile inputs.
kivo_records::Program small_program() {
  kivo_records::Program program;
  auto& schedule = program.graph.schedule;
  schedule.tile_count = 2;
  kivo_compiler::KernelCommand kernel;
  kernel.tile = 1;
  kernel.specialization.operation = "gemm_f16_acc";
  kernel.metadata = {{"label", "GEMM block (0, 1) inner block 2"}, {"layer", "0"}};
  schedule.phases = {kivo_compiler::Phase{kivo_compiler::Phase::Exchange{{{0, 1, {5}, 256}}}},
                     kivo_compiler::Phase{kivo_compiler::Phase::Compute{{kernel}, {3}}}};
  schedule.allocations = {{{5}, 1, 0x60000, 256, 0, 2, {kivo_compiler::AllocationKind::Home{}}},
                          {{6}, 1, 0x60100, 64, 0, 1, {kivo_compiler::AllocationKind::ExchangeStaging{0}}}};
  program.graph.host_inputs = {{"tokens", "f16", {4, 8}, {{2, 0x60000, 0, 64}}}};
  const auto idle = kivo_compiler::make_row({0x40C00000});
  kivo_compiler::LoweredComputeCommand call;
  call.phase = 1;
  call.specialization.operation = "gemm_f16_acc";
  call.input_addresses = {0x60000, 0x60100};
  program.tile_programs = {
      {0, {LoweredTileStep{LoweredTileStep::Exchange{0, 0, idle}}, LoweredTileStep{LoweredTileStep::IdleCompute{{3}, 1}}}},
      {1, {LoweredTileStep{LoweredTileStep::Exchange{0, 0, kivo_compiler::make_row({0x40C00001, 7})}},
           LoweredTileStep{LoweredTileStep::Compute{call}}}}};
  for (std::uint16_t tile = 0; tile < 2; ++tile) {
    kivo_records::TileInputs inputs;
    inputs.tile = tile;
    inputs.runtime_end = 0x5A000;
    inputs.data_objects = {{0, 64}};
    inputs.plan_addresses = {0x9C000};
    inputs.plan_rows = {{1, 2}};
    inputs.plan_patches = {std::nullopt};
    program.tile_inputs.push_back(inputs);
  }
  return program;
}

std::string encoded(Encoding encoding) {
  const auto bytes = kivo_store::encode(small_program(), encoding);
  REQUIRE_MESSAGE(bytes, bytes.error().message);
  return *bytes;
}

// The message decode gives for `bytes`, or "read" when they read.
template <class Record>
std::string refusal(std::string_view bytes) {
  const auto read = kivo_store::decode<Record>(bytes, "doc");
  return read ? "read" : read.error().message;
}

// A document that reads must be whole: what it gives writes and reads back
// to itself.
void check_read_is_whole(const std::string& bytes, Encoding encoding) {
  const auto read = kivo_store::decode<kivo_records::Program>(bytes, "doc");
  if (!read) {
    CHECK(read.error().message.rfind("doc: ", 0) == 0);
    return;
  }
  const auto again = kivo_store::encode(*read, encoding);
  REQUIRE(again);
  const auto reread = kivo_store::decode<kivo_records::Program>(*again, "doc");
  REQUIRE(reread);
  CHECK(*reread == *read);
}

// Reads the program file at `path` as the card-wide commands do: opened,
// then each tile's lowered program and inputs one at a time, in document
// order, put together again; or the first message.
kivo::Result<kivo_records::Program> read_tile_by_tile(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, kivo_store::ProgramFile::open(path, {}));
  kivo_records::Program program;
  program.graph = file->graph();
  for (std::size_t tile = 0; tile < file->tile_program_count(); ++tile) {
    KIVO_TRY(const auto part, file->tile_program(tile));
    program.tile_programs.push_back(*part);
  }
  for (std::size_t tile = 0; tile < file->tile_inputs_count(); ++tile) {
    KIVO_TRY(const auto part, file->tile_inputs(tile));
    program.tile_inputs.push_back(*part);
  }
  return program;
}

}  // namespace

TEST_CASE("a document cut short at any byte is refused with the file's name") {
  for (const Encoding encoding : {Encoding::Json, Encoding::Binary}) {
    const std::string whole = encoded(encoding);
    CAPTURE(whole.size());
    REQUIRE(kivo_store::decode<kivo_records::Program>(whole, "doc"));
    for (std::size_t length = 0; length < whole.size(); ++length) {
      CAPTURE(length);
      const auto read = kivo_store::decode<kivo_records::Program>(std::string_view(whole).substr(0, length), "doc");
      // A JSON text may end early only in trailing white space.
      if (encoding == Encoding::Json && whole.find_first_not_of(" \n", length) == std::string::npos) continue;
      REQUIRE_FALSE(read);
      CHECK(read.error().message.rfind("doc: ", 0) == 0);
    }
  }
}

TEST_CASE("a document with flipped bits is refused or read whole") {
  for (const Encoding encoding : {Encoding::Json, Encoding::Binary}) {
    const std::string whole = encoded(encoding);
    // Every byte of the compact form; a third of the text's, which repeats
    // its punctuation and indentation.
    const std::size_t stride = encoding == Encoding::Binary ? 1 : 3;
    for (std::size_t at = 0; at < whole.size(); at += stride) {
      for (const unsigned mask : {0x01U, 0x80U}) {
        CAPTURE(at);
        CAPTURE(mask);
        std::string damaged = whole;
        damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ mask);
        check_read_is_whole(damaged, encoding);
      }
    }
  }
}

TEST_CASE("a version-1 binary document cut short or with flipped bits is refused or read whole") {
  const auto file = kivo_io::read_bytes(KIVO_STORE_TESTDATA "/version1/program.cbor");
  REQUIRE(file.has_value());
  const std::string bytes(file->begin(), file->end());
  const std::string* whole = &bytes;
  REQUIRE(kivo_store::decode<kivo_records::Program>(*whole, "doc"));
  for (std::size_t length = 0; length < whole->size(); ++length) {
    CAPTURE(length);
    const auto read = kivo_store::decode<kivo_records::Program>(std::string_view(*whole).substr(0, length), "doc");
    REQUIRE_FALSE(read);
    CHECK(read.error().message.rfind("doc: ", 0) == 0);
  }
  for (std::size_t at = 0; at < whole->size(); ++at) {
    CAPTURE(at);
    std::string damaged = *whole;
    damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ 0x80U);
    check_read_is_whole(damaged, Encoding::Binary);
  }
}

TEST_CASE("indices past the end of a table are refused, naming where they are used") {
  // A report of one tile with one sample: its step column holds index 0 as
  // one byte, its text indices fit one byte each too.
  kivo_package::ProfileReport report{1000, {{5, {{{0, 1, 0, "gemm", kivo_package::ProfileStepKind::Compute, "k", {}}, 10, 20}}}}};
  const auto bytes = kivo_store::encode(report, Encoding::Binary);
  REQUIRE(bytes.has_value());
  const std::string samples = std::string("\x83\xd8\x40\x41\x00", 5);
  const std::size_t at = bytes->find(samples);
  REQUIRE(at != std::string::npos);
  std::string bad_step = *bytes;
  bad_step[at + 4] = '\x07';
  const auto read = kivo_store::decode<kivo_package::ProfileReport>(bad_step, "r.cbor");
  REQUIRE_FALSE(read);
  CHECK(read.error().message == "r.cbor: /tiles/0/samples/0/step: steps row 7 does not exist: the table has 1 rows");

  // The step table's operation column names text 0 ("gemm"); point it past the texts.
  // Its epoch, operation and kind columns: 0, 0 and 1.
  const std::string operation = std::string("\xd8\x40\x41\x00\xd8\x40\x41\x00\xd8\x40\x41\x01", 12);
  std::string bad_text = *bytes;
  const std::size_t text_at = bad_text.find(operation);
  REQUIRE(text_at != std::string::npos);
  bad_text[text_at + 7] = '\x09';
  const auto text_read = kivo_store::decode<kivo_package::ProfileReport>(bad_text, "r.cbor");
  REQUIRE_FALSE(text_read);
  CHECK(text_read.error().message == "r.cbor: /tables/steps/0/operation: text 9 does not exist: the document has 2 texts");
}

TEST_CASE("counts that claim 2^60 elements are refused without reserving them") {
  // The first array of the binary document gets a head claiming 2^60
  // elements, and the first text one claiming 2^60 bytes; the file ends long
  // before either.
  const std::string whole = encoded(Encoding::Binary);
  const std::string claim_elements = std::string("\x9b\x10\x00\x00\x00\x00\x00\x00\x00", 9);
  const std::string claim_bytes = std::string("\x7b\x10\x00\x00\x00\x00\x00\x00\x00", 9);
  const auto first_array = whole.find_first_of(std::string("\x80\x81\x82\x83\x84", 5), 1);
  const auto first_text = whole.find('\x66', 1);  // a six-byte text: "format"'s value or a key
  REQUIRE(first_array != std::string::npos);
  REQUIRE(first_text != std::string::npos);
  for (const auto& claim : {std::pair{first_array, claim_elements}, std::pair{first_text, claim_bytes}}) {
    const std::size_t at = claim.first;
    CAPTURE(at);
    std::string damaged = whole;
    damaged.replace(at, 1, claim.second);
    const auto read = kivo_store::decode<kivo_records::Program>(damaged, "doc.cbor");
    REQUIRE_FALSE(read);
    CHECK(read.error().message.rfind("doc.cbor: ", 0) == 0);
  }
}

TEST_CASE("a program file read in parts gives what reading it whole gives, damaged or not") {
  // Reading in parts only takes files as the writer makes them and leaves
  // everything else to the whole reading; either way the record, or the
  // message, must be the same. Intact, cut short at every fifth byte, and
  // with a bit flipped in every byte.
  const std::string whole = encoded(Encoding::Binary);
  std::vector<std::string> documents{whole};
  for (std::size_t length = 0; length < whole.size(); length += 5) documents.push_back(whole.substr(0, length));
  for (std::size_t at = 0; at < whole.size(); ++at) {
    for (const unsigned mask : {0x01U, 0x80U}) {
      std::string damaged = whole;
      damaged[at] = static_cast<char>(static_cast<unsigned char>(damaged[at]) ^ mask);
      documents.push_back(std::move(damaged));
    }
  }
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("parts.cbor");
  for (std::size_t d = 0; d < documents.size(); ++d) {
    CAPTURE(d);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << documents[d];
    const auto expected = kivo_store::read_file<kivo_records::Program>(path);
    const auto read = kivo_store::read_program_file(path, {d == 0 ? 3U : 2U});
    const auto streamed = read_tile_by_tile(path);
    for (const auto* got : {&read, &streamed}) {
      REQUIRE(got->has_value() == expected.has_value());
      if (expected) {
        CHECK(**got == *expected);
      } else {
        CHECK(got->error().message == expected.error().message);
      }
    }
    // Placement's reading steps over most of the graph: what it reads is
    // what the whole reading gives, and a fault in what it steps over may
    // go unseen, but one it meets is told with the file's name.
    const auto placing = kivo_store::ProgramFile::open(path, {}, kivo_store::GraphPart::Allocations);
    if (expected) {
      REQUIRE_MESSAGE(placing, placing.error().message);
      const auto& schedule = (*placing)->graph().schedule;
      CHECK(schedule.allocations == expected->graph.schedule.allocations);
      CHECK(schedule.tile_count == expected->graph.schedule.tile_count);
      CHECK(schedule.peak_sram == expected->graph.schedule.peak_sram);
      CHECK(schedule.phases.empty());
    } else if (!placing) {
      CHECK(placing.error().message.starts_with(path.string() + ": "));
    }
  }
}

TEST_CASE("a program file opened part by part streams the compact form and holds the others whole") {
  const auto program = small_program();
  const kivo_testing::ScratchFolder scratch;
  struct Case {
    std::string name;
    std::filesystem::path path;
    bool streams;
  };
  const Case cases[] = {
      {"compact", scratch.path("program.cbor"), true},
      {"JSON", scratch.path("program.json"), false},
      {"version 2", std::filesystem::path(KIVO_STORE_TESTDATA) / "version2" / "program.cbor", true},
      {"version 1", std::filesystem::path(KIVO_STORE_TESTDATA) / "version1" / "program.cbor", false},
  };
  REQUIRE(kivo_store::write_file(cases[0].path, program, Encoding::Binary));
  REQUIRE(kivo_store::write_file(cases[1].path, program, Encoding::Json));
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const auto file = kivo_store::ProgramFile::open(c.path, {});
    REQUIRE_MESSAGE(file, file.error().message);
    CHECK((*file)->streams() == c.streams);
    const auto whole = kivo_store::read_program_file(c.path, {});
    REQUIRE_MESSAGE(whole, whole.error().message);
    const auto streamed = read_tile_by_tile(c.path);
    REQUIRE_MESSAGE(streamed, streamed.error().message);
    CHECK(*streamed == *whole);
  }
}

TEST_CASE("the file readers give exactly what decode gives on the same bytes") {
  // White space before a document is part of the file: a byte named in a
  // message counts from the file's first byte, and leading white space does
  // not make a binary document readable from a file when it is not from
  // memory.
  const std::string binary = encoded(Encoding::Binary);
  const std::string json = encoded(Encoding::Json);
  struct Case {
    std::string name;
    std::string document;
  };
  const Case cases[] = {
      {"a binary program", binary},
      {"a space before a binary program", " " + binary},
      {"a new line and a tab before a binary program", "\n\t" + binary},
      {"a JSON program", json},
      {"spaces before a JSON program", "   " + json},
      {"spaces before bad JSON", R"(  {"format": x})"},
      {"a line break before bad JSON", "\r\n{\"format\": ,}"},
      {"spaces before a cut binary program", "  " + binary.substr(0, binary.size() / 2)},
      {"spaces only", "  \n"},
      {"nothing", ""},
      {"a space before a lone byte", " \x01"},
  };
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("same.cbor");
  for (const Case& c : cases) {
    CAPTURE(c.name);
    std::ofstream(path, std::ios::binary | std::ios::trunc) << c.document;
    const auto expected = kivo_store::decode<kivo_records::Program>(c.document, path.string());
    const auto whole = kivo_store::read_file<kivo_records::Program>(path);
    const auto parts = kivo_store::read_program_file(path, {2U});
    for (const auto* read : {&whole, &parts}) {
      REQUIRE(read->has_value() == expected.has_value());
      if (expected) {
        CHECK(**read == *expected);
      } else {
        CHECK(read->error().message == expected.error().message);
      }
    }
  }
  // The byte named is the file's: the `x` is its fourteenth.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << R"(  {"format": x})";
  const auto bad = kivo_store::read_file<kivo_records::Program>(path);
  REQUIRE_FALSE(bad.has_value());
  CHECK(bad.error().message.starts_with(path.string() + ": malformed JSON at byte 14: "));
}

TEST_CASE("a small compact file that names a long text over and over is refused before it fills memory") {
  // One step whose operation is 16 KiB of text, measured 16,384 times: a
  // file of about 66 KB that would be 256 MiB of records.
  kivo_package::ProfileStep step;
  step.operation = std::string(std::size_t{16} * 1024, 'x');
  step.metadata = {{"layer", "1"}};
  kivo_package::ProfileReport report{1000, {{0, {}}}};
  report.tiles[0].samples.assign(std::size_t{16} * 1024, kivo_package::CycleSample{step, 1, 2});
  kivo_runtime::ProfileLayout layout{0, {{0, 0, std::vector<kivo_package::ProfileStep>(std::size_t{16} * 1024, step), true}}};

  const kivo_testing::ScratchFolder scratch;
  const auto check = [&](const auto& record, const char* name, const auto& read_general, const auto& read_columns) {
    CAPTURE(name);
    const auto bytes = kivo_store::encode(record, Encoding::Binary);
    REQUIRE(bytes);
    CHECK(bytes->size() < 80'000);
    const auto path = scratch.path(name);
    std::ofstream(path, std::ios::binary) << *bytes;
    const auto general = read_general(path);
    REQUIRE_FALSE(general.has_value());
    CHECK(general.error().message ==
          fmt::format("{}: the document expands past 67108864 bytes when read: its {} bytes name texts and records of "
                      "its tables more often than a document of the tool does (raise the limit on expansion to read "
                      "it anyway)",
                      path.string(), bytes->size()));
    // Read as columns, each text is held once.
    const auto columns = read_columns(path);
    REQUIRE_MESSAGE(columns.has_value(), columns.error().message);
    CHECK(columns->texts.size() == 4);
  };
  check(report, "long.cbor", [](const auto& path) { return kivo_store::read_file<kivo_package::ProfileReport>(path); },
        [](const auto& path) { return kivo_store::read_report_columns(path); });
  check(layout, "long-layout.cbor",
        [](const auto& path) { return kivo_store::read_file<kivo_runtime::ProfileLayout>(path); },
        [](const auto& path) { return kivo_store::read_layout_columns(path); });

  // 3,072 samples, about 48 MiB of copies, stay within the limit.
  report.tiles[0].samples.resize(std::size_t{3} * 1024);
  const auto fits = kivo_store::encode(report, Encoding::Binary);
  REQUIRE(fits);
  CHECK(kivo_store::decode<kivo_package::ProfileReport>(*fits, "fits").has_value());
  // And a limit raised past its growth reads what the default refuses.
  report.tiles[0].samples.assign(std::size_t{5} * 1024, kivo_package::CycleSample{step, 1, 2});
  const auto over = kivo_store::encode(report, Encoding::Binary);
  REQUIRE(over);
  CHECK_FALSE(kivo_store::decode<kivo_package::ProfileReport>(*over, "over").has_value());
  const auto raised = kivo_store::decode<kivo_package::ProfileReport>(*over, "over", {.expansion = 10'000});
  REQUIRE_MESSAGE(raised.has_value(), raised.error().message);
  CHECK(*raised == report);
}

TEST_CASE("a small compact file that names an empty record over and over is refused: each copy counts itself") {
  // A layout of a million steps, all one empty step: about a megabyte of
  // file whose records would take a hundred or more.
  const std::size_t steps = std::size_t{1} << 20U;
  const kivo_runtime::ProfileLayout layout{0, {{0, 0, std::vector<kivo_package::ProfileStep>(steps), true}}};
  const auto bytes = kivo_store::encode(layout, Encoding::Binary);
  REQUIRE(bytes);
  CHECK(bytes->size() < 2 * steps);
  const auto general = kivo_store::decode<kivo_runtime::ProfileLayout>(*bytes, "empty");
  REQUIRE_FALSE(general.has_value());
  const std::uint64_t limit = std::max<std::uint64_t>(64 * bytes->size(), std::uint64_t{64} << 20U);
  CHECK_MESSAGE(general.error().message.starts_with(fmt::format("empty: the document expands past {} bytes when read", limit)),
                general.error().message);
  // Read as columns, the step is held once.
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("empty.cbor");
  std::ofstream(path, std::ios::binary) << *bytes;
  const auto columns = kivo_store::read_layout_columns(path);
  REQUIRE_MESSAGE(columns, columns.error().message);
  CHECK(columns->steps.size() == 1);
  CHECK(columns->tiles.at(0).steps.size() == steps);
}

TEST_CASE("a profile read as columns is refused for its first fault, with the message the general reader gives") {
  // One step with one metadata entry in the tables (texts "gemm", "k",
  // "layer" and "0"), then the tiles: a report's two of one sample each, a
  // layout's two of one step each. Each file gets two faults, the first
  // named by both readers.
  const kivo_package::ProfileStep step{0, 1, 0, "gemm", kivo_package::ProfileStepKind::Compute, "k", {{"layer", "0"}}};
  const auto report = kivo_store::encode(kivo_package::ProfileReport{1000, {{5, {{step, 10, 20}}}, {6, {{step, 30, 40}}}}},
                                         Encoding::Binary);
  const auto layout = kivo_store::encode(kivo_runtime::ProfileLayout{0, {{5, 0, {step}, true}, {6, 8, {step}, false}}},
                                         Encoding::Binary);
  REQUIRE(report);
  REQUIRE(layout);

  // A byte of the part under `key` set to `value`, `offset` bytes past the
  // start of `anchor` in it (or past the part's start).
  struct Change {
    std::string_view key;
    std::string anchor;
    std::size_t offset;
    char value;
  };
  // The steps table: seven columns of one one-byte number each (local
  // index, phase, epoch, operation, kind, kernel, metadata).
  const auto step_column = [](std::size_t column, char value) {
    return Change{"steps", "", 1 + 4 * column + 3, value};
  };
  // The annotations table: one list of one entry, its name's column first.
  const Change annotation_name{"annotations", std::string("\x81\x82", 2), 2 + 3, '\x09'};
  // A report's first tile (physical 5): its step column first.
  const Change first_sample_step{"tiles", std::string("\x82\x05\x83\xd8\x40\x41\x00", 7), 6, '\x07'};
  // A report's second tile's end column (40) under a tag of no typed array.
  const Change second_tile_end{"tiles", std::string("\xd8\x40\x41\x28", 4), 1, '\x41'};
  // A layout's tiles: columns of physical tiles, file offsets, step counts,
  // steps and boundary flags, each two numbers of one byte.
  const Change first_tile_step{"tiles", "", 1 + 15 + 3, '\x03'};
  const Change first_boundary{"tiles", "", 1 + 20 + 3, '\x02'};

  struct Case {
    const char* name;
    bool is_report;
    std::vector<Change> changes;
    std::string message;
  };
  const Case cases[] = {
      {"an operation past the texts, then a tile's column that is no typed array", true,
       {step_column(3, '\x09'), second_tile_end},
       "/tables/steps/0/operation: text 9 does not exist: the document has 4 texts"},
      {"an annotation's name past the texts, then a step of an unknown kind", true,
       {annotation_name, step_column(4, '\x07')},
       "/tables/annotations/0/0/name: text 9 does not exist: the document has 4 texts"},
      {"an operation past the texts, then an unknown kind in the same step", true,
       {step_column(3, '\x09'), step_column(4, '\x07')},
       "/tables/steps/0/operation: text 9 does not exist: the document has 4 texts"},
      {"a sample's step past the table, then a later tile's column that is no typed array", true,
       {first_sample_step, second_tile_end},
       "/tiles/0/samples/0/step: steps row 7 does not exist: the table has 1 rows"},
      {"metadata past the annotations, then a flag neither 0 nor 1", false, {step_column(6, '\x05'), first_boundary},
       "/tables/steps/0/metadata: annotations row 5 does not exist: the table has 1 rows"},
      {"a tile's step past the table, then its flag neither 0 nor 1", false, {first_tile_step, first_boundary},
       "/tiles/0/steps: steps row 3 does not exist: the table has 1 rows"},
  };
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("two-faults.cbor");
  // The messages of both readers of the file holding `changes`.
  const auto messages = [&](bool is_report, std::span<const Change> changes) {
    std::string document = is_report ? *report : *layout;
    for (const Change& change : changes) {
      const store_fixtures::PartBytes part = store_fixtures::find_part(document, change.key);
      const std::size_t at = document.find(change.anchor, part.begin);
      REQUIRE(at < part.end);
      document[at + change.offset] = change.value;
    }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << document;
    const auto message = [](const auto& read) {
      REQUIRE_FALSE(read.has_value());
      return read.error().message;
    };
    if (is_report) {
      return std::pair{message(kivo_store::read_report_columns(path)),
                       message(kivo_store::read_file<kivo_package::ProfileReport>(path))};
    }
    return std::pair{message(kivo_store::read_layout_columns(path)),
                     message(kivo_store::read_file<kivo_runtime::ProfileLayout>(path))};
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const auto [columns, general] = messages(c.is_report, c.changes);
    CHECK(columns == path.string() + ": " + c.message);
    CHECK(general == columns);
    // The later fault alone is one too.
    const auto [later, later_general] = messages(c.is_report, std::span(c.changes).subspan(1));
    CHECK(later != columns);
    CHECK(later_general == later);
  }
}

TEST_CASE("an array claiming more elements than its file holds is refused without room made for the claim") {
  // Files of a mebibyte or two whose arrays claim 2^20 elements and hold
  // none that reads: no reader may ask for a block larger than a few bytes
  // per byte of the file (room for 2^20 tile inputs or lowered steps takes
  // two hundred or more).
  const std::string zeros(std::size_t{1} << 20U, '\0');
  const std::string claim("\x9a\x00\x10\x00\x00", 5);  // an array of 2^20 elements

  // A compact tile-inputs file whose array claims 2^20 and holds zeros.
  kivo_records::TileInputs inputs;
  inputs.plan_addresses = {0x9C000};
  const std::vector<kivo_records::TileInputs> one_tile{inputs};
  const auto compact_inputs = kivo_store::encode(one_tile, Encoding::Binary);
  REQUIRE(compact_inputs);
  const std::string inputs_key("\x6btile_inputs", 12);
  const std::size_t inputs_at = compact_inputs->find(inputs_key + "\x81");
  REQUIRE(inputs_at != std::string::npos);
  const std::string claimed_inputs = compact_inputs->substr(0, inputs_at + inputs_key.size()) + claim + zeros;

  // The same as JSON: 2^20 zeros where the tile inputs go.
  std::string json_zeros = "{\"format\": \"kivo-tile-inputs\", \"version\": 1, \"tile_inputs\": [0";
  for (std::size_t i = 1; i < zeros.size(); ++i) json_zeros += ",0";
  json_zeros += "]}";

  // A version-1 binary program whose tile inputs, its last field, claim
  // 2^20 and are zeros.
  const auto version1 = kivo_io::read_bytes(KIVO_STORE_TESTDATA "/version1/program.cbor");
  REQUIRE(version1);
  const std::string version1_program(version1->begin(), version1->end());
  const std::size_t version1_at = version1_program.find(inputs_key);
  REQUIRE(version1_at != std::string::npos);
  const std::string claimed_version1 = version1_program.substr(0, version1_at + inputs_key.size()) + claim + zeros;

  // A compact lowered program whose steps, as columns, have 2^20 numbers in
  // the column of alternatives and one in each other: a second step has no
  // phase. The program is an embedded item: its tag, its length and
  // its bytes, rewritten with a length of four bytes.
  const std::vector<kivo_compiler::LoweredTileProgram> one_step{
      {0, {LoweredTileStep{LoweredTileStep::Exchange{1, 0, kivo_compiler::make_row({7})}}}}};
  const auto lowered = kivo_store::encode(one_step, Encoding::Binary);
  REQUIRE(lowered);
  const std::size_t part_at = lowered->find(std::string("\x6dtile_programs\x81\xd8\x18\x58", 17));
  REQUIRE(part_at != std::string::npos);
  const std::size_t content_at = part_at + 19;
  const std::string content = lowered->substr(content_at, static_cast<unsigned char>((*lowered)[content_at - 1]));
  const std::string alternatives("\xd8\x40\x41\x00", 4);  // the first column: one step, the first alternative
  const std::size_t column_at = content.find(alternatives);
  REQUIRE(column_at != std::string::npos);
  const std::string long_content = content.substr(0, column_at) + std::string("\xd8\x40\x5a\x00\x10\x00\x00", 7) + zeros +
                                   content.substr(column_at + alternatives.size());
  std::string length(4, '\0');  // big-endian
  for (std::size_t i = 0; i < length.size(); ++i) {
    length[i] = static_cast<char>(long_content.size() >> (24 - 8 * i) & 0xFFU);
  }
  const std::string claimed_steps = lowered->substr(0, part_at + 15) + std::string("\xd8\x18\x5a", 3) + length +
                                    long_content + lowered->substr(content_at + content.size());

  // A compact memory profile whose tiles, a part of their own, claim 2^20
  // and are zeros: the claim is checked against the part's bytes.
  const auto memory = kivo_store::encode(kivo_package::memory_profile::MemoryProfile{0x4C000, 0x9C000, {}},
                                         Encoding::Binary);
  REQUIRE(memory);
  const std::string claimed_memory =
      store_fixtures::with_part(*memory, "tiles", [&](const std::string&) { return claim + zeros; });

  struct Case {
    const char* name;
    const std::string& document;
    std::string (*read)(std::string_view);
    std::string message;
  };
  const Case cases[] = {
      {"compact tile inputs", claimed_inputs, refusal<std::vector<kivo_records::TileInputs>>,
       "doc: /tile_inputs/0: expected an embedded item, found 0"},
      {"JSON tile inputs", json_zeros, refusal<std::vector<kivo_records::TileInputs>>,
       "doc: /tile_inputs/0: expected an object, found 0"},
      {"version-1 tile inputs", claimed_version1, refusal<kivo_records::Program>,
       "doc: /tile_inputs/0: expected an object, found 0"},
      {"compact memory tiles in their part", claimed_memory, refusal<kivo_package::memory_profile::MemoryProfile>,
       "doc: /tiles/0: expected a record (an array of 3 elements), found 0"},
      {"compact lowered steps", claimed_steps, refusal<std::vector<kivo_compiler::LoweredTileProgram>>,
       "doc: /tile_programs/0/steps/1/exchange/phase: column 1 has 1 numbers, too few for its rows"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    CHECK(c.document.size() > zeros.size());
    largest = 0;
    watching = true;
    const std::string message = c.read(c.document);
    watching = false;
    CHECK(message == c.message);
    CHECK(largest.load() <= 8 * c.document.size());
  }
}

TEST_CASE("a map whose keys are out of order or given twice is refused") {
  // The program's kernel metadata, {label: ..., layer: 0}, is the first row
  // of the metadata table: [label, its value, layer, "0"] by text index,
  // each index one byte. Its peak memory {0: 256, 1: 512} is [[0, 256], [1, 512]].
  kivo_records::Program program = small_program();
  program.graph.schedule.peak_sram = {{0, 256}, {1, 512}};
  const auto bytes = kivo_store::encode(program, Encoding::Binary);
  REQUIRE(bytes);
  REQUIRE(refusal<kivo_records::Program>(*bytes) == "read");
  const std::string peak("\x82\x82\x00\x19\x01\x00\x82\x01\x19\x02\x00", 11);
  REQUIRE(bytes->find(peak) != std::string::npos);
  REQUIRE(bytes->find(peak, bytes->find(peak) + 1) == std::string::npos);

  // The metadata row's four indices, rearranged by `order` (positions of
  // the original's). The table's second row is the lowered call's, empty.
  const auto metadata = [&](std::array<std::size_t, 4> order) {
    return store_fixtures::with_part(*bytes, "metadata", [&](const std::string& content) {
      const std::string rows("\x82\x84", 2);
      REQUIRE(content.substr(0, 2) == rows);
      REQUIRE(content.size() == 7);
      std::string changed = rows;
      for (const std::size_t at : order) changed += content[2 + at];
      return changed + content.substr(6);
    });
  };
  // The peak memory map given in its place as `entries`.
  const auto peak_map = [&](std::string_view entries) {
    std::string document = *bytes;
    return document.replace(document.find(peak), peak.size(), entries);
  };
  const std::string peak_swapped = peak_map(std::string_view("\x82\x82\x01\x19\x02\x00\x82\x00\x19\x01\x00", 11));
  const std::string peak_twice = peak_map(std::string_view("\x82\x82\x00\x19\x01\x00\x82\x00\x19\x02\x00", 11));

  struct Case {
    const char* name;
    std::string document;
    std::string message;
  };
  const Case cases[] = {
      {"metadata keys out of order", metadata({2, 3, 0, 1}),
       R"(doc: /tables/metadata/0: key "label" comes before "layer": keys are in byte order)"},
      {"a metadata key twice", metadata({0, 1, 0, 3}), R"(doc: /tables/metadata/0: duplicate key "label")"},
      {"peak memory out of order", peak_swapped,
       "doc: /graph/schedule/peak_sram/1: key 0 comes before 1: keys are in increasing order"},
      {"peak memory of one tile twice", peak_twice, "doc: /graph/schedule/peak_sram/1: duplicate key 0"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    CHECK(refusal<kivo_records::Program>(c.document) == c.message);
  }
}
