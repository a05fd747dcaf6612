// Records for the stored-form tests: every document kind filled with every
// variant, the widest numbers, text outside ASCII and with control
// characters, optionals both present and absent, and no member left at its
// default; and the round trip they are put through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include <doctest/doctest.h>

#include "kivo_store/stored_forms.hpp"

namespace store_fixtures {

namespace sc = kivo_runtime::static_codegen;
using kivo_compiler::AllocationKind;
using kivo_compiler::LoweredTileStep;
using kivo_compiler::make_row;
using kivo_compiler::OpId;
using kivo_compiler::TensorId;

constexpr std::uint64_t U64_MAX = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint32_t U32_MAX = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint16_t U16_MAX = std::numeric_limits<std::uint16_t>::max();

// Mixes two-byte and three-byte UTF-8 characters with a quote, a tab, a newline, a backslash and
// the control character U+0001, so both escaping and byte counting are exercised. The space after
// \x01 ends the escape: without it the e of "end" would be read as another hex digit.
inline const std::string ODD_TEXT = "Ω-block \"3\"\t✓\n\\ \x01 end";

// The phase is the one thing that varies between calls, so two commands made here carry equal
// specializations and metadata. full_program puts the same specialization in a kernel command and
// in a tile step, and a compact document keeps specializations in a table.
inline kivo_compiler::LoweredComputeCommand command(std::uint64_t phase) {
  return {OpId{7}, phase, TensorId{U64_MAX}, {TensorId{1}, TensorId{2}}, U32_MAX, {0x4C000, 0x90000}, {0, U32_MAX},
          kivo_compiler::SpecializationKey{"gemm_f32_accumulate", {64, U64_MAX}, 255, ODD_TEXT, 16},
          {{"label", ODD_TEXT}, {"layer", "3"}, {"", ""}}};
}

inline kivo_records::Program full_program() {
  kivo_records::Program program;
  auto& schedule = program.graph.schedule;
  schedule.layouts = {{TensorId{1}, {0, U16_MAX}, kivo_compiler::Sharding::Heads, 64},
                      {TensorId{2}, {}, kivo_compiler::Sharding::Replicated, 0}};
  kivo_compiler::KernelCommand kernel{3, TensorId{2}, {TensorId{1}}, {U32_MAX, 0}, command(0).specialization,
                                      {{"label", "layer 3 GeLU"}}};
  schedule.phases = {kivo_compiler::Phase{kivo_compiler::Phase::Compute{{kernel}, OpId{U64_MAX}}},
                     kivo_compiler::Phase{kivo_compiler::Phase::Exchange{{{U16_MAX, 1, TensorId{2}, U32_MAX}}}},
                     kivo_compiler::Phase{kivo_compiler::Phase::Exchange{}}};
  // Three kinds of allocation with different contents: Home has no fields, HomeAlias names a
  // tensor, and ExchangeStaging holds a 64-bit number at its largest.
  schedule.allocations = {
      {TensorId{1}, 0, 0x4C000, 16, 0, U64_MAX, AllocationKind{AllocationKind::Home{}}},
      {TensorId{2}, 1, U32_MAX, 0, 1, 2, AllocationKind{AllocationKind::HomeAlias{TensorId{1}}}},
      {TensorId{3}, U16_MAX, 0, U32_MAX, 2, 3, AllocationKind{AllocationKind::ExchangeStaging{U64_MAX}}}};
  schedule.tile_count = U16_MAX;
  schedule.peak_sram = {{0, 1024}, {U16_MAX, U32_MAX}};
  program.graph.initial_buffers = {{1, 0x4C000, {1, 2, U32_MAX}}, {2, 0, {}}};
  program.graph.outputs = {{"out ✓", "f32", {2, 3}, {{1471, 0x4C000, U64_MAX, 24}}}};
  program.graph.host_inputs = {{"left", "f16", {}, {}}};
  program.graph.host_outputs = {{"", "i8", {U32_MAX}, {{0, 0, 0, 0}}}};

  // One row handle serves three steps on two tiles. The sharing test expects those steps to hold
  // one row again after reading, and the JSON test looks for its first number as 1086324736, which
  // is 0x40C00000.
  const auto shared = make_row({0x40C00000, U32_MAX});
  // Tests look these steps up by index, so their order matters: in the first program, steps 1 and
  // 2 hold the shared row, step 3 an empty row and step 4 no row at all. Empty and null are
  // different values and must stay different in a document.
  program.tile_programs = {
      {0,
       {LoweredTileStep{LoweredTileStep::Compute{command(2)}},
        LoweredTileStep{LoweredTileStep::Exchange{1, 0, shared}},
        LoweredTileStep{LoweredTileStep::Exchange{1, U64_MAX, shared}},
        LoweredTileStep{LoweredTileStep::Exchange{2, 0, make_row({})}},
        LoweredTileStep{LoweredTileStep::Exchange{2, 1, nullptr}},
        LoweredTileStep{LoweredTileStep::IdleCompute{OpId{U64_MAX}, 3}}}},
      {U16_MAX, {LoweredTileStep{LoweredTileStep::Exchange{0, 0, shared}}}},
      {2, {}}};

  kivo_records::TileInputs inputs;
  inputs.tile = U16_MAX;
  inputs.runtime_end = 0x5A000;
  inputs.additional_reserved = {{0x60000, U32_MAX}};
  inputs.additional_available = {{0x70000, 0x71000}, {0, 0}};
  inputs.executable_objects = {{0, 0x100}, {0x100, 0x4100}};
  inputs.data_objects = {{0, 8}};
  inputs.template_regions = {{ODD_TEXT, {{0, 4}, {4, U64_MAX}}}, {"empty", {}}};
  inputs.plan_addresses = {0x90000, U32_MAX};
  inputs.plan_rows = {{1, 2, 3}, {}};
  inputs.plan_patches = {sc::StaticPlanPatch{0x90004, U16_MAX, U32_MAX}, std::nullopt};
  inputs.template_cursor = U32_MAX;
  program.tile_inputs = {inputs, kivo_records::TileInputs{}};
  return program;
}

inline sc::TemplateValue constant(std::uint32_t value) { return sc::TemplateValue{sc::TemplateValue::Constant{value}}; }
inline sc::StaticTemplateRecordWord word(std::uint32_t value) {
  return sc::StaticTemplateRecordWord{sc::StaticTemplateRecordWord::Value{value}};
}
inline sc::StaticTemplateRecordWord symbol(std::string name) {
  return sc::StaticTemplateRecordWord{sc::StaticTemplateRecordWord::Symbol{std::move(name)}};
}

inline sc::StaticTemplatePlan full_plan() {
  sc::StaticTemplatePlan plan;
  plan.name = ODD_TEXT;
  plan.instance_steps = {{0, 4}, {4, U64_MAX}};
  plan.record_addresses = {0x90000, 0x90000};
  plan.record_secondary_addresses = {U32_MAX, 0};
  plan.record_split = U16_MAX;
  plan.records = {{word(0), symbol("orbel_add_f16")}, {word(U32_MAX), symbol("orbel_gelu_ä")}};
  plan.patch_addresses = {{0, 1, 2, U32_MAX}, {4, 5, 6, 7}};
  // The first patch list is empty. In the second, the two deltas are the ends of the signed 16-bit
  // range, and the last patch holds a record word instead of a delta.
  plan.patches = {{},
                  {{0, sc::StaticTemplatePatchValue{sc::StaticTemplatePatchValue::Delta{-32768}}},
                   {1, sc::StaticTemplatePatchValue{sc::StaticTemplatePatchValue::Delta{32767}}},
                   {U16_MAX, sc::StaticTemplatePatchValue{sc::StaticTemplatePatchValue::Word{symbol("orbel_x")}}}}};
  plan.shared_address = 0x91000;
  plan.shared = {word(1), symbol("")};
  // An optional that is absent in one exchange step is present in the other, and the two compute
  // steps are paired in the same way. The record offsets reach both ends of the signed 32-bit
  // range; the binary form test searches for the bytes of the lower one.
  plan.steps = {
      sc::StaticTemplateStep{sc::StaticTemplateStep::Exchange{
          U16_MAX, sc::TemplateValue{sc::TemplateValue::Record{U16_MAX}}, std::nullopt,
          {{0, constant(5)}, {U16_MAX, sc::TemplateValue{sc::TemplateValue::Shared{3}}}},
          sc::TemplateValue{sc::TemplateValue::RecordOffset{2, std::numeric_limits<std::int32_t>::min()}},
          sc::TemplateValue{sc::TemplateValue::RecordOffset{2, std::numeric_limits<std::int32_t>::max()}}}},
      sc::StaticTemplateStep{sc::StaticTemplateStep::Exchange{std::nullopt, std::nullopt, constant(0), {},
                                                              constant(U32_MAX), constant(1)}},
      sc::StaticTemplateStep{sc::StaticTemplateStep::Compute{"add_f16", {constant(1), constant(2)}, std::nullopt,
                                                             constant(1)}},
      sc::StaticTemplateStep{sc::StaticTemplateStep::Compute{"", {}, constant(3), std::nullopt}},
      sc::StaticTemplateStep{sc::StaticTemplateStep::Idle{}}};
  return plan;
}

inline sc::ExchangeComputeRun full_run() { return {U64_MAX, 2, 0x90000, {0x90001, U32_MAX}}; }

inline kivo_package::ProfileStep profile_step(kivo_package::ProfileStepKind kind) {
  return {U32_MAX, 3, U32_MAX, ODD_TEXT, kind, "gelu", {{"worker_count", "6"}, {"label", ODD_TEXT}}};
}

inline kivo_runtime::ProfileLayout full_layout() {
  using kivo_package::ProfileStepKind;
  return {U64_MAX,
          {{1471, 0, {profile_step(ProfileStepKind::Exchange), profile_step(ProfileStepKind::Compute)}, true},
           {0, U64_MAX, {profile_step(ProfileStepKind::Synchronization), profile_step(ProfileStepKind::Idle)},
            false},
           {U32_MAX, 8, {}, false}}};
}

inline kivo_package::ProfileReport full_report() {
  kivo_package::ProfileReport report{1'500'000'000, {}};
  // Naming the member directly on the returned layout keeps the whole temporary alive for the
  // length of the loop. Passing it through a function that returns a reference would lose that
  // before C++23.
  for (const auto& tile : full_layout().tiles) {
    kivo_package::TileProfile profile{tile.physical_tile, {}};
    for (const auto& step : tile.steps) profile.samples.push_back({step, 1, U32_MAX});
    report.tiles.push_back(profile);
  }
  report.tiles.push_back({7, {}});
  return report;
}

inline kivo_package::memory_profile::MemoryProfile full_memory_profile() {
  return {0x4C000,
          0x9C000,
          {{0, 1471, {{0x4C000, 16, "home", ODD_TEXT, U64_MAX, 0, U64_MAX}, {U32_MAX, 0, "", "", std::nullopt, 1, 2}}},
           {U16_MAX, 0, {}}}};
}

// The common code base is absent here, so the first tile brings its own packing, while the second
// tile has none. The round-trip test adds the opposite case, a common code base without per-tile
// packing.
inline kivo_records::PlacementResult full_placement() {
  kivo_runtime::ExecutablePacking packing{{{0, 0x64000}, {U32_MAX, 0}}, {{0x64000, 0x64100}}, {{0x64000, 0x68000}}};
  return {std::nullopt,
          {{0, packing, {{{0x1000, 0x90000}}, {{0x90000, 0x90080}}}},
           {U16_MAX, std::nullopt, {}}}};
}

inline kivo_records::TemplatesResult full_templates() {
  return {{{0, {{full_plan(), sc::StaticTemplatePlan{}}, U32_MAX}, {{full_run()}, 0x90100}},
           {U16_MAX, {}, {}}}};
}

/// Checks that `record` reads back equal from both encodings, and that what
/// was read writes the same bytes again.
template <class Record>
void check_round_trip(const Record& record) {
  for (const auto encoding : {kivo_store::Encoding::Json, kivo_store::Encoding::Binary}) {
    CAPTURE(static_cast<int>(encoding));
    const auto bytes = kivo_store::encode(record, encoding);
    // doctest builds the message when the assertion fails, so error() is not asked of a result
    // that holds a value.
    REQUIRE_MESSAGE(bytes.has_value(), bytes.error().message);
    const auto decoded = kivo_store::decode<Record>(*bytes, "doc");
    REQUIRE_MESSAGE(decoded.has_value(), decoded.error().message);
    CHECK(*decoded == record);
    // Writing what was read gives the same bytes again.
    const auto again = kivo_store::encode(*decoded, encoding);
    REQUIRE(again.has_value());
    CHECK(*again == *bytes);
  }
}

// ---------------------------------------------------------------------------
// Parts of compact documents, for tests that change their bytes
// ---------------------------------------------------------------------------

/// Where the bytes of the embedded part under member `key` of a compact
/// document lie: the head of its byte string, and its content [begin, end).
struct PartBytes {
  std::size_t head = 0;
  std::size_t begin = 0;
  std::size_t end = 0;
};

inline PartBytes find_part(const std::string& document, std::string_view key) {
  // A text head of one byte, 0x60 plus the length, can express lengths up to 23. A longer key
  // would need another length byte and the anchor below would not match it.
  REQUIRE(key.size() < 24);
  // The key as a short text, then the tag of an embedded item: the schema
  // names keys too, but never tags them.
  const std::string anchor = static_cast<char>(0x60 + key.size()) + std::string(key) + "\xd8\x18";
  // Takes the first match, so a key must not occur with the tag at an earlier place in the
  // document.
  const std::size_t at = document.find(anchor);
  REQUIRE(at != std::string::npos);
  PartBytes part;
  part.head = at + anchor.size();
  const auto initial = static_cast<unsigned char>(document.at(part.head));
  REQUIRE((initial >> 5U) == 2U);
  const unsigned info = initial & 31U;
  // Values below 24 are the length itself, and 24 to 27 announce 1, 2, 4 or 8 length bytes: 27
  // gives a width of 1 << 3 = 8. The remaining values are reserved or mean an indefinite length,
  // which has no single size to read.
  REQUIRE(info <= 27);
  const std::size_t width = info < 24 ? 0 : std::size_t{1} << (info - 24);
  std::size_t size = info < 24 ? info : 0;
  // The length is big-endian: the bytes 00 00 01 2C give 300. The cast to unsigned char keeps a
  // byte of 0x80 or more from being sign-extended into the higher bits.
  for (std::size_t i = 0; i < width; ++i) size = size << 8U | static_cast<unsigned char>(document.at(part.head + 1 + i));
  part.begin = part.head + 1 + width;
  part.end = part.begin + size;
  REQUIRE(part.end <= document.size());
  return part;
}

/// `document` with the content of its part under `key` replaced by what
/// `edit` makes of it, under a byte-string head of the new length.
template <class Edit>
std::string with_part(const std::string& document, std::string_view key, Edit&& edit) {
  const PartBytes part = find_part(document, key);
  const std::string content = edit(document.substr(part.begin, part.end - part.begin));
  std::string head = "\x5a";  // a byte string with a four-byte length
  // Writes the length with its highest byte first, so 300 becomes 00 00 01 2C. Four bytes hold
  // lengths below 4 GiB; a longer content would lose its upper bits.
  for (unsigned shift = 32; shift > 0; shift -= 8) head += static_cast<char>(content.size() >> (shift - 8) & 0xFFU);
  // The old head is dropped together with the old content. A part written with an eight-byte
  // length therefore makes the document four bytes shorter even when the edit changes nothing, and
  // later offsets must be found again.
  return document.substr(0, part.head) + head + content + document.substr(part.end);
}

}  // namespace store_fixtures
