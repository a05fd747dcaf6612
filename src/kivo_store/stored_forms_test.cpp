/*
 * Drives the stored forms through their public functions and compares whole records, byte strings
 * and error messages. The filled records and the round-trip check come from the fixtures header,
 * and the stored test data is held against the same records, so a changed fixture value reaches
 * several tests at once. Refusals are tested with small JSON documents pasted together from text,
 * or with binary documents that are cut or patched after encoding; error_of then returns the
 * message of the failed read. Tests that write files do so in a scratch folder of their own, so
 * the cases share no changing state and need no order.
 */
#include "kivo_io/files.hpp"
#include "kivo_store/compact/schema.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_store/stored_forms_fixtures.hpp"
#include "support/pipe_reader.hpp"
#include "support/scratch.hpp"

#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <nlohmann/json.hpp>

using kivo_store::Encoding;
using kivo_records::Program;
using namespace store_fixtures;

namespace {

// ---------------------------------------------------------------------------
// Helpers
// ---------------------------------------------------------------------------

std::string json_of(const kivo_records::Program& program) {
  // A failed encode ends the calling test case here, so callers can use the text without checking
  // it.
  auto bytes = kivo_store::encode(program, Encoding::Json);
  REQUIRE_MESSAGE(bytes.has_value(), bytes.error().message);
  return *bytes;
}

/// A program document with the given parts and everything else empty.
std::string program_json(const std::string& phases = "[]", const std::string& allocations = "[]",
                         const std::string& programs = "[]", const std::string& rows = "[]",
                         const std::string& layouts = "[]") {
  // The arguments are pasted in as raw JSON text, which lets a test place numbers and shapes that
  // no record could hold. The ending is relied on as well: one case cuts off the final brace to
  // add a field, and the trailing garbage case expects the last member quoted in its message.
  return R"({"format": "kivo-program", "version": 1, "rows": )" + rows +
         R"(, "graph": {"schedule": {"layouts": )" + layouts + R"(, "phases": )" + phases +
         R"(, "allocations": )" + allocations +
         R"(, "tile_count": 0, "peak_sram": []}, "initial_buffers": [], "outputs": [], "host_inputs": [],
            "host_outputs": []}, "tile_programs": )" + programs + R"(, "tile_inputs": []})";
}

// The address is text because the cases need values such as -4 and 1.5, which an unsigned
// parameter could not carry. The result is a whole array with one allocation, so faults in it are
// reported under /allocations/0.
std::string allocation_json(const std::string& address, const std::string& kind = R"({"home": {}})") {
  return R"([{"tensor": 1, "tile": 0, "address": )" + address +
         R"(, "size": 4, "live_from": 0, "live_until": 1, "kind": )" + kind + "}]";
}

// The source name is a label that starts the message and does not choose the encoding: binary
// documents are passed through here too and are still reported as prog.json. A document that is
// accepted by mistake ends the test case.
std::string error_of(std::string_view bytes) {
  const auto decoded = kivo_store::decode<kivo_records::Program>(bytes, "prog.json");
  REQUIRE_FALSE(decoded.has_value());
  return decoded.error().message;
}

std::vector<std::string> directory_entries(const std::filesystem::path& directory) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(directory)) {
    names.push_back(entry.path().filename().string());
  }
  // A directory iterator gives entries in no specified order, so they are sorted before being
  // compared with a fixed list. Hidden names are listed too, so a temporary left behind would show
  // whatever it is called.
  std::sort(names.begin(), names.end());
  return names;
}


}  // namespace

// ---------------------------------------------------------------------------
// Round trips
// ---------------------------------------------------------------------------

TEST_CASE("every document kind round-trips in both encodings") {
  // doctest runs the test case again for each subcase, so a failing kind does not keep the others
  // from being tried.
  SUBCASE("program") { check_round_trip(full_program()); }
  SUBCASE("empty program") { check_round_trip(kivo_records::Program{}); }
  SUBCASE("executable graph") { check_round_trip(full_program().graph); }
  SUBCASE("lowered programs") { check_round_trip(full_program().tile_programs); }
  SUBCASE("no lowered programs") { check_round_trip(std::vector<kivo_compiler::LoweredTileProgram>{}); }
  SUBCASE("tile inputs") { check_round_trip(full_program().tile_inputs); }
  SUBCASE("profile layout") { check_round_trip(full_layout()); }
  SUBCASE("profile report") { check_round_trip(full_report()); }
  SUBCASE("memory profile") { check_round_trip(full_memory_profile()); }
  SUBCASE("placement with per-tile packing") { check_round_trip(full_placement()); }
  SUBCASE("placement with a common code base") {
    // The reverse of full_placement: the common code base is present, at the largest 32-bit value,
    // and the tile has no packing of its own.
    check_round_trip(kivo_records::PlacementResult{U32_MAX, {{1, std::nullopt, {}}}});
  }
  SUBCASE("templates") { check_round_trip(full_templates()); }
  SUBCASE("static template plan") { check_round_trip(full_plan()); }
  SUBCASE("empty static template plan") { check_round_trip(sc::StaticTemplatePlan{}); }
  SUBCASE("exchange/compute run") { check_round_trip(full_run()); }
}

TEST_CASE("steps that shared a row share one row after reading; other rows stay apart") {
  const kivo_records::Program program = full_program();
  for (const Encoding encoding : {Encoding::Json, Encoding::Binary}) {
    CAPTURE(static_cast<int>(encoding));
    const auto bytes = kivo_store::encode(program, encoding);
    REQUIRE(bytes.has_value());
    const auto decoded = kivo_store::decode<kivo_records::Program>(*bytes, "doc");
    REQUIRE_MESSAGE(decoded.has_value(), decoded.error().message);
    // Returns the step's row handle by value. std::get throws if the step is not an exchange, so a
    // change in the fixture's step order fails here instead of comparing the wrong thing.
    const auto row = [&](std::size_t tile, std::size_t step) {
      return std::get<LoweredTileStep::Exchange>(decoded->tile_programs[tile].steps[step].kind).row;
    };
    // Compares handles and not contents: two equal rows held separately would fail. The next check
    // does the same across two tiles, which needs one table of rows for the whole document.
    CHECK(row(0, 1) == row(0, 2));
    CHECK(row(0, 1) == row(1, 0));
    // The handle returned by the lambda counts as an owner while this line runs, so three steps
    // and that copy make four.
    CHECK(row(0, 1).use_count() >= 4);  // the three steps and the reader's table, gone by now, or more
    CHECK(row(0, 3) != row(0, 1));
    CHECK(row(0, 3) != nullptr);
    CHECK(row(0, 3)->empty());
    // A step without a row must read back as null, not as a handle to an empty row like the step
    // before it.
    CHECK(row(0, 4) == nullptr);
  }
}

TEST_CASE("a row is stored once and steps name it by index") {
  const std::string text = json_of(full_program());
  // Rows stand in the order in which the steps first use them: the shared row is 0 and the empty
  // row is 1. The same numbers are looked for in the steps below, with null for the step that has
  // none.
  CHECK(text.find("\"rows\": [\n    [1086324736, 4294967295],\n    []\n  ],") != std::string::npos);
  CHECK(text.find("\"exchange\": {\n") != std::string::npos);
  CHECK(text.find("\"row\": 0\n") != std::string::npos);
  CHECK(text.find("\"row\": 1\n") != std::string::npos);
  CHECK(text.find("\"row\": null\n") != std::string::npos);
}

TEST_CASE("the JSON form is indented, keeps fields in declaration order and numbers exact") {
  // The full text is compared, so field order, spacing and the final newline are all fixed here.
  // The start step is the largest 64-bit number, which a detour through a double would round to
  // 18446744073709551616. Arrays of numbers stay on one line.
  CHECK(*kivo_store::encode(full_run(), Encoding::Json) ==
        "{\n"
        "  \"format\": \"kivo-exchange-compute-run\",\n"
        "  \"version\": 1,\n"
        "  \"start_step\": 18446744073709551615,\n"
        "  \"iterations\": 2,\n"
        "  \"table_address\": 589824,\n"
        "  \"table_entries\": [589825, 4294967295]\n"
        "}\n");
  // The operation text separates characters that must be escaped from those that need not be: the
  // tab and the quote get a backslash, while é and the byte 0x7F are written as they are.
  const auto layout = kivo_store::encode(
      kivo_runtime::ProfileLayout{0, {{1, 2, {{0, 0, 0, "é\t\"\x7f", kivo_package::ProfileStepKind::Idle, "", {}}}, true}}},
      Encoding::Json);
  CHECK(*layout ==
        "{\n"
        "  \"format\": \"kivo-profile-layout\",\n"
        "  \"version\": 1,\n"
        "  \"output_offset\": 0,\n"
        "  \"tiles\": [\n"
        "    {\n"
        "      \"physical_tile\": 1,\n"
        "      \"file_offset\": 2,\n"
        "      \"steps\": [\n"
        "        {\n"
        "          \"local_index\": 0,\n"
        "          \"phase\": 0,\n"
        "          \"epoch\": 0,\n"
        "          \"operation\": \"é\\t\\\"\x7f\",\n"
        "          \"kind\": \"Idle\",\n"
        "          \"kernel\": \"\",\n"
        "          \"metadata\": []\n"
        "        }\n"
        "      ],\n"
        "      \"boundary_samples\": true\n"
        "    }\n"
        "  ]\n"
        "}\n");
}

TEST_CASE("the binary form uses definite lengths, the shortest integers and typed arrays") {
  using namespace std::string_literals;
  // The numbers sit at the edges of the integer sizes: 23 is the last that fits in the initial
  // byte, 24 the first that needs one more, and 0x10000 the first that needs four. The entries
  // share one element width in their typed array, so 0xFFFF takes four bytes beside U32_MAX.
  const sc::ExchangeComputeRun run{23, 24, 0x10000, {0xFFFF, U32_MAX}};
  const auto bytes = kivo_store::encode(run, Encoding::Binary);
  REQUIRE(bytes.has_value());
  // The nine members are format, version, schema, texts, tables and the four fields of the run.
  // Each literal is split after its length byte because a following letter such as the f of format
  // would be taken as part of the hex escape. The kind has 25 characters, so its head is 78 19.
  const std::string head =
      "\xa9"                                     // map of 9
      "\x66" "format" "\x78\x19" "kivo-exchange-compute-run"
      "\x67" "version" "\x03"
      "\x66" "schema"s;
  REQUIRE(bytes->starts_with(head));
  // Every part after the schema is an embedded item: tag 24, then a byte
  // string with a full-width head (eight bytes of length) holding the item.
  const auto part = [](const std::string& item) {
    std::string wrapped = "\xd8\x18\x5b"s;
    // The length goes out with its highest byte first. It takes eight bytes even for a tiny item,
    // so a file writer can reserve the space and fill the length in once the part is written. The
    // shift must be signed, as an unsigned one would never fall below zero and end the loop.
    for (int shift = 56; shift >= 0; shift -= 8) wrapped += static_cast<char>(item.size() >> shift & 0xFFU);
    return wrapped + item;
  };
  const std::string empty_u8 = "\xd8\x40\x40"s;  // an empty typed array of bytes
  // The tables are present although a run puts nothing in them, in the same order as the schema
  // lists them. The s suffix on the items is needed because some contain zero bytes, at which a
  // plain literal would be cut when turned into a string.
  const std::string parts =
      "\x65" "texts"s + part("\x80"s) +          // no texts
      "\x66" "tables" "\xa4"
      "\x6f" "specializations" +                 // six columns, all empty
      part("\x86"s + empty_u8 + empty_u8 + empty_u8 + empty_u8 + empty_u8 + empty_u8) +
      "\x68" "metadata" + part("\x80"s) +
      "\x6b" "annotations" + part("\x80"s) +
      "\x65" "steps" +                           // seven columns, all empty
      part("\x87"s + empty_u8 + empty_u8 + empty_u8 + empty_u8 + empty_u8 + empty_u8 + empty_u8) +
      "\x6a" "start_step" + part("\x17"s) +      // 23 in the head
      "\x6a" "iterations" + part("\x18\x18"s) +  // 24 in one byte
      "\x6d" "table_address" + part("\x1a\x00\x01\x00\x00"s) +
      "\x6d" "table_entries" +                   // four-byte little-endian numbers, 8 bytes
      part("\xd8\x46" "\x48" "\xff\xff\x00\x00" "\xff\xff\xff\xff"s);
  REQUIRE(bytes->ends_with(parts));
  // The head and the tail must not overlap and must leave something between them. This also keeps
  // the length passed to substr below from wrapping around.
  REQUIRE(bytes->size() > head.size() + parts.size());

  // The schema names each field's type, and the records, choices and
  // enumerations that the body and the tables use.
  const auto schema = nlohmann::json::from_cbor(bytes->substr(head.size(), bytes->size() - head.size() - parts.size()));
  // Parsing has already shown that the middle slice is exactly one CBOR item, as from_cbor refuses
  // leftover bytes. Objects compare without regard to member order, but the arrays fix the order
  // of fields and enumeration values. The profile records appear because the tables use them, not
  // the run's own fields.
  CHECK(schema == nlohmann::json::parse(R"({
    "tables": [["specializations", "SpecializationKey"], ["metadata", ["text_map"]],
               ["annotations", ["sequence", "ProfileMetadata"]], ["steps", "ProfileStep"]],
    "body": [["start_step", ["embedded", "u64"]], ["iterations", ["embedded", "u64"]],
             ["table_address", ["embedded", "u32"]], ["table_entries", ["embedded", ["sequence", "u32"]]]],
    "records": {
      "SpecializationKey": [["operation", "text"], ["shape", ["sequence", "u64"]], ["worker_count", "u8"],
                            ["role", "text"], ["alignment", "u32"]],
      "ProfileMetadata": [["name", "text"], ["value", "text"]],
      "ProfileStep": [["local_index", "u32"], ["phase", "u32"], ["epoch", "u32"], ["operation", "text"],
                      ["kind", "ProfileStepKind"], ["kernel", "text"], ["metadata", ["table", "annotations"]]]},
    "choices": {},
    "enumerations": {"ProfileStepKind": ["Exchange", "Compute", "Synchronization", "Idle"]}
  })"));

  const auto negative = kivo_store::encode(full_plan(), Encoding::Binary);
  REQUIRE(negative.has_value());
  // -2147483648 is major type 1 with argument 2147483647.
  CHECK(negative->find(std::string("\x3a\x7f\xff\xff\xff", 5)) != std::string::npos);
}

TEST_CASE("a document's schema gives every record, choice and enumeration its kind holds") {
  const auto bytes = kivo_store::encode(full_program(), Encoding::Binary);
  REQUIRE(bytes.has_value());
  // nlohmann rejects tagged items by default, so the handler is told to skip the tags. Embedded
  // parts then arrive as plain binary values, while the schema, which is not embedded, can be read
  // directly.
  const auto document = nlohmann::json::from_cbor(*bytes, true, true, nlohmann::json::cbor_tag_handler_t::ignore);
  const auto& schema = document["schema"];
  CHECK(schema["rows"] == nlohmann::json::parse(R"(["sequence", "u32"])"));
  CHECK(schema["body"] == nlohmann::json::parse(R"([["graph", ["embedded", "ExecutableGraph"]],
      ["tile_programs", ["sequence", ["embedded", "LoweredTileProgram"]]],
      ["tile_inputs", ["sequence", ["embedded", "TileInputs"]]]])"));
  // A choice lists its alternatives in number order, each with its fields.
  CHECK(schema["choices"]["LoweredTileStep"] == nlohmann::json::parse(R"([
      ["exchange", [["phase", "u64"], ["epoch", "u64"], ["row", "row"]]],
      ["compute", [["command", "LoweredComputeCommand"]]],
      ["idle_compute", [["op", "u64"], ["phase", "u64"]]]])"));
  // Home has no fields, yet it must still be listed with an empty field list, because an
  // alternative's position is its number.
  CHECK(schema["choices"]["AllocationKind"][0] == nlohmann::json::parse(R"(["home", []])"));
  CHECK(schema["enumerations"]["Sharding"] == nlohmann::json::parse(R"(["Replicated", "Rows", "Columns", "Heads"])"));
  // Fixed arrays, pairs, optionals and maps of numbers keep their shape.
  CHECK(schema["records"]["TileInputs"][9] ==
        nlohmann::json::parse(R"(["plan_patches", ["sequence", ["optional", "StaticPlanPatch"]]])"));
  // These lookups go by field position, so a field inserted earlier in the record moves the index
  // as well as changing the schema.
  CHECK(schema["records"]["Schedule"][4] == nlohmann::json::parse(R"(["peak_sram", ["map", "u16", "u32"]])"));
  CHECK(schema["records"]["KernelCommand"][5] == nlohmann::json::parse(R"(["metadata", ["table", "metadata"]])"));
  // Every record a type names is defined, and every definition is named.
  std::set<std::string> named;
  std::set<std::string> defined;
  // Collects the type names inside one type. The lambda is handed itself because it cannot name
  // itself. A string is a name; in an array the first item says how the rest is combined, so
  // ["map", "u16", "u32"] adds u16 and u32, and ["text_map"] adds nothing. What follows "table" is
  // the name of a table and not a type, so it is not collected.
  const auto walk = [&](const auto& self, const nlohmann::json& type) -> void {
    if (type.is_string()) {
      named.insert(type.get<std::string>());
    } else if (type[0] != "table") {
      for (std::size_t i = 1; i < type.size(); ++i) {
        // A number in a type is not a type name, so it is passed over.
        if (!type[i].is_number()) self(self, type[i]);
      }
    }
  };
  for (const auto& [name, fields] : schema["records"].items()) {
    defined.insert(name);
    for (const auto& field : fields) walk(walk, field[1]);
  }
  for (const auto& [name, alternatives] : schema["choices"].items()) {
    defined.insert(name);
    // An alternative is a pair of its name and its fields, and a field is a pair of its name and
    // its type, which is why index 1 is used at both levels.
    for (const auto& alternative : alternatives) {
      for (const auto& field : alternative[1]) walk(walk, field[1]);
    }
  }
  for (const auto& [name, values] : schema["enumerations"].items()) defined.insert(name);
  for (const auto& field : schema["body"]) walk(walk, field[1]);
  // Table references are skipped during the walk, so the records kept in tables are counted from
  // this list. Without it they would look defined but never named.
  for (const auto& table : schema["tables"]) walk(walk, table[1]);
  // Built-in types have no definition, so they are removed before the comparison. Set equality
  // then works both ways: it fails for a name without a definition and for a definition that is
  // not used.
  for (const char* leaf : {"u8", "u16", "u32", "u64", "i16", "i32", "bool", "text", "row"}) named.erase(leaf);
  CHECK(named == defined);
  // Records, choices and enumerations go by their unqualified names, which
  // no two types of any kind's schema share.
#define KIVO_TEST_CLASHES(Record) CHECK(kivo_store::compact::schema_name_clashes<Record>().empty());
  // Expands to one CHECK for each kind in the header's list, so a document kind added there is
  // covered here without a change.
  KIVO_STORE_DOCUMENT_KINDS(KIVO_TEST_CLASHES)
#undef KIVO_TEST_CLASHES
}

TEST_CASE("binary files of versions 1 and 2 read to the records they were written from") {
  for (const std::string version : {"version1", "version2"}) {
    CAPTURE(version);
    const std::string folder = std::string(KIVO_STORE_TESTDATA "/") + version + "/";
    // The argument decides which record type is read, so a file is decoded as the type of the
    // fixture it is compared with.
    const auto check = [&](const auto& record, const char* name) {
      using Record = std::remove_cvref_t<decltype(record)>;
      CAPTURE(name);
      const auto read = kivo_store::read_file<Record>(folder + name);
      REQUIRE_MESSAGE(read.has_value(), read.error().message);
      // Old files are compared with the current fixtures. A fixture value cannot be changed alone:
      // these files hold the value they were written with and the comparison would fail.
      CHECK(*read == record);
    };
    check(full_program(), "program.cbor");
    check(full_layout(), "profile_layout.cbor");
    check(full_report(), "profile_report.cbor");
    check(full_memory_profile(), "memory_profile.cbor");
    check(full_templates(), "templates.cbor");
    check(full_placement(), "placement.cbor");
    // The program reader takes them too, on several threads.
    const auto program = kivo_store::read_program_file(folder + "program.cbor", {.threads = 3});
    REQUIRE_MESSAGE(program.has_value(), program.error().message);
    CHECK(*program == full_program());
  }
}

TEST_CASE("an independent decoder reads both binary versions") {
  // Version 1, as an earlier build wrote it, is the same document as the JSON form.
  const auto version1 = kivo_io::read_bytes(KIVO_STORE_TESTDATA "/version1/program.cbor");
  REQUIRE(version1.has_value());
  const auto json = kivo_store::encode(full_program(), Encoding::Json);
  REQUIRE(json.has_value());
  // No tag handler is given here, so the decoder would throw on a tagged item: a version 1 file
  // has to be CBOR without tags.
  CHECK(nlohmann::json::from_cbor(*version1) == nlohmann::json::parse(*json));

  // Versions 2 and 3 are plain CBOR with standard tags: another decoder walks
  // all of them and finds the texts once each; version 3 holds them in an
  // embedded item of their own.
  const auto version2 = kivo_io::read_bytes(KIVO_STORE_TESTDATA "/version2/program.cbor");
  REQUIRE(version2.has_value());
  const auto binary = kivo_store::encode(full_program(), Encoding::Binary);
  REQUIRE(binary.has_value());
  for (const auto& bytes : {std::string(version2->begin(), version2->end()), *binary}) {
    const auto document = nlohmann::json::from_cbor(bytes, true, true, nlohmann::json::cbor_tag_handler_t::ignore);
    CHECK(document["format"] == "kivo-program");
    // With tags ignored, the texts of a version 3 document are still a byte string holding CBOR,
    // so they take a second decoding. In version 2 they are already an array.
    const auto texts = document["version"] == 2 ? document["texts"] : nlohmann::json::from_cbor(document["texts"].get_binary());
    // The program uses this text as a role, as a metadata value and as a region name, yet it may
    // stand in the list once.
    CHECK(std::count(texts.begin(), texts.end(), ODD_TEXT) == 1);
    CHECK(document["tables"].size() == 4);
  }
}

TEST_CASE("text that is not UTF-8 is refused when writing, naming its place") {
  kivo_records::Program program;
  // The bad text goes into the second tile, so the expected place has a 1 in it and an index stuck
  // at zero would be noticed.
  program.tile_inputs.resize(2);
  program.tile_inputs[1].template_regions = {{"bad \xff name", {}}};
  for (const Encoding encoding : {Encoding::Json, Encoding::Binary}) {
    const auto bytes = kivo_store::encode(program, encoding);
    REQUIRE_FALSE(bytes.has_value());
    // Both encodings must give the same message, although the compact form keeps its texts in a
    // separate list: the place is the one in the record. Byte 4 counts from zero, after the four
    // bytes of "bad ".
    CHECK(bytes.error().message ==
          "cannot encode a kivo-program document: /tile_inputs/1/template_regions/0/name: text \"bad \\xff name\" "
          "is not valid UTF-8 (byte 4)");
  }
}

TEST_CASE("a key with '~' or '/' is named as a JSON pointer token in write and read errors") {
  kivo_records::Program program;
  kivo_compiler::KernelCommand kernel;
  // In a JSON pointer '/' is written ~1 and '~' is written ~0, so this key becomes a~1b~0c. Left
  // as it is, the slash would look like one more level.
  kernel.metadata = {{"a/b~c", "bad \xff"}};
  program.graph.schedule.phases = {kivo_compiler::Phase{kivo_compiler::Phase::Compute{{kernel}, {}}}};
  const std::string place = "/graph/schedule/phases/0/compute/commands/0/metadata/a~1b~0c";
  const auto written = kivo_store::encode(program, Encoding::Json);
  REQUIRE_FALSE(written.has_value());
  CHECK(written.error().message ==
        "cannot encode a kivo-program document: " + place + ": text \"bad \\xff\" is not valid UTF-8 (byte 4)");

  // The same key now gets a valid value so that the document can be written, and the error is then
  // made in the text. JSON suits this because a replacement of another length needs no length
  // field put right.
  std::get<kivo_compiler::Phase::Compute>(program.graph.schedule.phases[0].kind).commands[0].metadata = {
      {"a/b~c", "good"}};
  std::string json = json_of(program);
  json.replace(json.find("\"good\""), 6, "7");
  const auto read = kivo_store::decode<kivo_records::Program>(json, "prog.json");
  REQUIRE_FALSE(read.has_value());
  CHECK(read.error().message == "prog.json: " + place + ": expected a string, found 7");
}

// ---------------------------------------------------------------------------
// Refused documents
// ---------------------------------------------------------------------------

TEST_CASE("a refused document names the source, the place and what was expected") {
  struct Case {
    const char* name;
    std::string document;
    std::string message;
  };
  const std::string valid = program_json();
  // Leaves the step list, the tile and the outer array open. Each case that uses it adds its step
  // and closes them with ]}].
  const std::string steps_prefix = R"([{"tile": 0, "steps": [)";
  // Some documents have more wrong than the expected message says, which also fixes the order of
  // the checks. The command with tile 70000 lacks its other fields, yet the number is reported;
  // two variants at once are refused before their empty bodies are read; and the deeply nested
  // documents have no format, yet the depth is named. The phase 18446744073709551616 is one past
  // the 64-bit range and must be repeated digit for digit.
  const Case cases[] = {
      {"a tile number past 16 bits", program_json(R"([{"compute": {"commands": [{"tile": 70000}], "op": 0}}])"),
       "prog.json: /graph/schedule/phases/0/compute/commands/0/tile: expected an unsigned integer that fits 16 "
       "bits, found 70000"},
      {"a negative address", program_json("[]", allocation_json("-4")),
       "prog.json: /graph/schedule/allocations/0/address: expected an unsigned integer that fits 32 bits, found -4"},
      {"a fractional address", program_json("[]", allocation_json("1.5")),
       "prog.json: /graph/schedule/allocations/0/address: expected an unsigned integer that fits 32 bits, found 1.5"},
      {"a phase past 64 bits",
       program_json("[]", allocation_json("4", R"({"exchange_staging": {"phase": 18446744073709551616}})")),
       "prog.json: /graph/schedule/allocations/0/kind/exchange_staging/phase: expected an unsigned integer that "
       "fits 64 bits, found 18446744073709551616"},
      {"a missing field",
       program_json("[]", R"([{"tensor": 1, "tile": 0, "address": 4, "live_from": 0, "live_until": 1,
                              "kind": {"home": {}}}])"),
       "prog.json: /graph/schedule/allocations/0: missing field \"size\""},
      {"a duplicate field", program_json("[]", "[]", R"([{"tile": 0, "tile": 1, "steps": []}])"),
       "prog.json: /tile_programs/0: duplicate field \"tile\""},
      {"an unexpected field", program_json("[]", "[]", R"([{"tile": 0, "steps": [], "tiel": 1}])"),
       "prog.json: /tile_programs/0: unexpected field \"tiel\""},
      {"an unexpected field at the top", valid.substr(0, valid.size() - 1) + R"(, "extra": 1})",
       "prog.json: unexpected field \"extra\""},
      {"a string for an array", program_json("[]", "[]", R"("none")"),
       "prog.json: /tile_programs: expected an array, found a string"},
      {"an array for a number", program_json("[]", "[]", R"([{"tile": [], "steps": []}])"),
       "prog.json: /tile_programs/0/tile: expected an unsigned integer that fits 16 bits, found an array"},
      {"an unknown variant", program_json("[]", "[]", steps_prefix + R"({"exchnage": {}}]}])"),
       "prog.json: /tile_programs/0/steps/0: unknown variant \"exchnage\", expected one of exchange, compute, "
       "idle_compute"},
      {"two variants at once",
       program_json("[]", "[]", steps_prefix + R"({"exchange": {}, "compute": {}}]}])"),
       "prog.json: /tile_programs/0/steps/0: expected one variant of exchange, compute, idle_compute, found an "
       "object with 2 fields"},
      {"an unknown enumeration value",
       program_json("[]", "[]", "[]", "[]", R"([{"tensor": 0, "tiles": [], "sharding": "Diagonal", "alignment": 0}])"),
       "prog.json: /graph/schedule/layouts/0/sharding: unknown value \"Diagonal\", expected one of Replicated, Rows, "
       "Columns, Heads"},
      {"a row that points nowhere",
       program_json("[]", "[]", steps_prefix + R"({"exchange": {"phase": 0, "epoch": 0, "row": 3}}]}])", "[[1]]"),
       "prog.json: /tile_programs/0/steps/0/exchange/row: row 3 does not exist: the document has 1 rows"},
      {"a row that is not a number sequence", program_json("[]", "[]", "[]", R"([[1, -1]])"),
       "prog.json: /rows/0/1: expected an unsigned integer that fits 32 bits, found -1"},
      {"a duplicate map key",
       program_json(R"([{"compute": {"commands": [{"tile": 0, "output": 0, "inputs": [], "arguments": [],
           "specialization": {"operation": "", "shape": [], "worker_count": 0, "role": "", "alignment": 0},
           "metadata": {"label": "a", "label": "b"}}], "op": 0}}])"),
       "prog.json: /graph/schedule/phases/0/compute/commands/0/metadata: duplicate key \"label\""},
      {"another document kind", R"({"format": "kivo-profile-report", "version": 1, "clock_hz": 1, "tiles": []})",
       "prog.json: is a kivo-profile-report document, expected kivo-program"},
      {"the compact version in JSON", R"({"version": 2, "format": "kivo-program"})",
       "prog.json: a version 2 kivo-program document is binary and starts with its format and version"},
      {"another version", R"({"version": 4, "format": "kivo-program"})",
       "prog.json: unsupported kivo-program version 4 (this build reads versions 1 to 3)"},
      {"no format", R"({"version": 1})", "prog.json: missing field \"format\""},
      {"not an object", "\x82\x01\x02", "prog.json: expected a kivo-program document (an object), found an array"},
      {"empty input", "  \n", "prog.json: empty document"},
      {"deep nesting", R"({"rows": )" + std::string(200, '[') + std::string(200, ']') + "}",
       "prog.json: nesting deeper than 128 levels"},
      {"deep binary nesting", "\xa1\x64rows" + std::string(200, '\x81') + "\x01",
       "prog.json: nesting deeper than 128 levels"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    // CHECK lets the loop go on after a wrong message, and the captured name tells which case it
    // was.
    CHECK(error_of(c.document) == c.message);
  }
}

TEST_CASE("malformed, truncated and trailing input is refused with the byte where it breaks") {
  const std::string valid = program_json();
  const auto binary = kivo_store::encode(full_program(), Encoding::Binary);
  REQUIRE(binary.has_value());
  kivo_records::Program named;
  named.tile_inputs.resize(1);
  named.tile_inputs[0].template_regions = {{"aéz", {}}};
  std::string not_utf8 = *kivo_store::encode(named, Encoding::Binary);
  // Two bytes take the place of the two bytes of é, so the lengths around them still hold and the
  // bad text is the one fault. The reported offset is 1 because the letter a comes before it.
  not_utf8.replace(not_utf8.find("\xc3\xa9"), 2, "\xff\xfe");
  struct Case {
    const char* name;
    std::string document;
    std::string message;
  };
  // Positions in these messages count from one, so input cut to 40 bytes breaks at byte 41, and
  // the stray x after a space is at the document's size plus 2. The schema case swaps a name for
  // one of the same length, which keeps the CBOR well formed and leaves the schema comparison to
  // refuse it. Literals with an explicit length state the exact bytes given to the reader.
  const Case cases[] = {
      {"truncated JSON", valid.substr(0, 40),
       "prog.json: malformed JSON at byte 41: syntax error while parsing object key - unexpected end of input; "
       "expected string literal"},
      {"a stray comma", R"({"format": "kivo-program",})",
       "prog.json: malformed JSON at byte 27: syntax error while parsing object key - unexpected '}'; expected "
       "string literal"},
      {"trailing garbage", valid + " x",
       "prog.json: malformed JSON at byte " + std::to_string(valid.size() + 2) +
           ": syntax error while parsing value - invalid literal; last read: '\"tile_inputs\": []} x'; expected end "
           "of input"},
      {"invalid UTF-8 in JSON text", "{\"format\": \"\xff\"}",
       "prog.json: malformed JSON at byte 13: syntax error while parsing value - invalid string: ill-formed UTF-8 "
       "byte; last read: '\"\xff'"},
      {"truncated binary", binary->substr(0, binary->size() - 10),
       "prog.json: malformed binary document at byte " + std::to_string(binary->size() - 9) +
           ": unexpected end of input inside a byte string"},
      {"binary truncated in its schema", binary->substr(0, 100),
       "prog.json: malformed binary document at byte 101: unexpected end of input in the schema"},
      {"another schema", std::string(*binary).replace(binary->find("worker_count"), 12, "worker_total"),
       "prog.json: /schema: not the schema of a version 3 kivo-program document"},
      {"trailing binary bytes", *binary + "\x01",
       "prog.json: malformed binary document at byte " + std::to_string(binary->size() + 1) +
           ": expected end of input, found byte 0x01"},
      {"a reserved binary byte", std::string("\xa1\x61" "a" "\x1c", 4),
       "prog.json: malformed binary document at byte 4: reserved additional information (initial byte 0x1C)"},
      {"a binary document kind that is not UTF-8", std::string("\xa1\x66" "format" "\x61\xff", 10),
       "prog.json: is a \"\\xff\" document, expected kivo-program"},
      {"binary text that is not UTF-8", not_utf8,
       "prog.json: /texts/0: expected UTF-8 text, found a string with an invalid byte at offset 1"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    CHECK(error_of(c.document) == c.message);
  }
}

// ---------------------------------------------------------------------------
// Files
// ---------------------------------------------------------------------------

TEST_CASE("a compact document sent down a pipe is the same bytes as in a file") {
  // Into a file, the length of each part is filled in after the part is
  // written; a pipe cannot go back, so there the part is gathered first.
  const kivo_testing::ScratchFolder scratch;
  const auto pipe = scratch.path("pipe");
  // The reader is set up before the write because opening a named pipe for writing waits until
  // something has it open for reading. It is declared after the scratch folder and so is destroyed
  // first, while the folder still exists.
  kivo_testing::PipeReader reader(pipe);
  const auto written = kivo_store::write_file(pipe, full_program(), Encoding::Binary);
  REQUIRE_MESSAGE(written, written.error().message);
  const auto in_memory = kivo_store::encode(full_program(), Encoding::Binary);
  REQUIRE(in_memory);
  // Gathering a part before sending it must give the same bytes as encoding in memory. The file is
  // compared with the same string below, so the three ways of writing agree.
  CHECK(reader.received() == *in_memory);
  const auto file = scratch.path("program.cbor");
  REQUIRE(kivo_store::write_file(file, full_program(), Encoding::Binary));
  const auto on_disk = kivo_io::read_bytes(file);
  REQUIRE(on_disk);
  CHECK(std::string(on_disk->begin(), on_disk->end()) == *in_memory);
}

TEST_CASE("a written file reads back in either encoding and leaves nothing else behind") {
  const kivo_testing::ScratchFolder scratch;
  const kivo_records::Program program = full_program();
  for (const char* name : {"prog.json", "prog.cbor"}) {
    CAPTURE(name);
    const auto path = scratch.folder() / name;
    // The encoding comes from the file name, while read_file below recognises it from the content,
    // so the two decisions are checked against each other.
    const auto encoding = kivo_store::encoding_for_path(path);
    REQUIRE(encoding.has_value());
    const auto written = kivo_store::write_file(path, program, *encoding);
    REQUIRE_MESSAGE(written.has_value(), written.error().message);
    const auto read = kivo_store::read_file<kivo_records::Program>(path);
    REQUIRE_MESSAGE(read.has_value(), read.error().message);
    CHECK(*read == program);
    // The file holds exactly what encode gives.
    std::ifstream in(path, std::ios::binary);
    const std::string content{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    CHECK(content == *kivo_store::encode(program, *encoding));
  }
  // Exactly the two written files remain. A temporary that was not renamed or removed would appear
  // as a further entry.
  CHECK(directory_entries(scratch.folder()) == std::vector<std::string>{"prog.cbor", "prog.json"});
}

TEST_CASE("a failed write leaves no file, no temporary and an existing file unchanged") {
  const kivo_testing::ScratchFolder scratch;
  kivo_records::Program bad;
  bad.tile_inputs.resize(1);
  // The byte 0xC0 can never occur in valid UTF-8, so the write fails on the content and not on the
  // file system.
  bad.tile_inputs[0].template_regions = {{"\xc0", {}}};
  const auto path = scratch.folder() / "prog.json";

  const auto fresh = kivo_store::write_file(path, bad, Encoding::Json);
  REQUIRE_FALSE(fresh.has_value());
  // For a file the message begins with its path, where encode begins with the kind of document it
  // could not encode. The place within the record is given in the same form.
  CHECK(fresh.error().message == path.string() +
                                     ": /tile_inputs/0/template_regions/0/name: text \"\\xc0\" is not valid UTF-8 "
                                     "(byte 0)");
  CHECK(directory_entries(scratch.folder()).empty());

  REQUIRE(kivo_store::write_file(path, kivo_records::Program{}, Encoding::Json).has_value());
  // The failing write uses the other encoding and aims at a file that already exists. The file
  // must still be readable as a program afterwards, which a writer that truncated it first would
  // break.
  REQUIRE_FALSE(kivo_store::write_file(path, bad, Encoding::Binary).has_value());
  CHECK(directory_entries(scratch.folder()) == std::vector<std::string>{"prog.json"});
  CHECK(kivo_store::read_file<kivo_records::Program>(path).has_value());

  const auto missing_directory = scratch.folder() / "nowhere" / "prog.json";
  const auto nowhere = kivo_store::write_file(missing_directory, kivo_records::Program{}, Encoding::Json);
  REQUIRE_FALSE(nowhere.has_value());
  // Missing parent directories are not created. The reason at the end is the system's own text for
  // the error.
  CHECK(nowhere.error().message == missing_directory.string() + ": cannot write: No such file or directory");
}

TEST_CASE("reading a file that is missing or of another kind names the file") {
  const kivo_testing::ScratchFolder scratch;
  const auto missing = kivo_store::read_file<kivo_records::Program>(scratch.folder() / "absent.json");
  REQUIRE_FALSE(missing.has_value());
  CHECK(missing.error().message == (scratch.folder() / "absent.json").string() + ": cannot open: No such file or directory");

  const auto path = scratch.folder() / "run.cbor";
  // The file is a complete document of another kind, so the refusal comes from its stated format
  // and not from damage. The message names both the kind found and the kind asked for.
  REQUIRE(kivo_store::write_file(path, full_run(), Encoding::Binary).has_value());
  const auto other = kivo_store::read_file<kivo_records::Program>(path);
  REQUIRE_FALSE(other.has_value());
  CHECK(other.error().message == path.string() + ": is a kivo-exchange-compute-run document, expected kivo-program");
}

// ---------------------------------------------------------------------------
// Encoding names
// ---------------------------------------------------------------------------

TEST_CASE("encodings are named by option or by file name") {
  // Both "binary" and "cbor" select the same encoding, though the error for an unknown name offers
  // just json and binary. File names go by extension, and the upper-case .CBOR shows that case
  // does not matter.
  CHECK(*kivo_store::parse_encoding("json") == Encoding::Json);
  CHECK(*kivo_store::parse_encoding("binary") == Encoding::Binary);
  CHECK(*kivo_store::parse_encoding("cbor") == Encoding::Binary);
  CHECK(kivo_store::parse_encoding("yaml").error().message == "unknown format yaml: expected json or binary");
  CHECK(*kivo_store::encoding_for_path("a/prog.json") == Encoding::Json);
  CHECK(*kivo_store::encoding_for_path("prog.CBOR") == Encoding::Binary);
  // The whole path is quoted and the option that settles the question is named, so the message
  // changes if that option is ever renamed.
  CHECK(kivo_store::encoding_for_path("out/prog.txt").error().message ==
        "out/prog.txt: cannot tell the format from the file name: name it .json or .cbor, or give --format "
        "json|binary");
}
