/*
 * Checks that profile columns and profile records are interchangeable in files. Reports are stored
 * in each encoding and read back as columns, and columns are written and compared byte for byte
 * with the encoded record. The refusal tests encode a tiny valid document, overwrite or shorten
 * one column in it, and expect the column reader and the general decoder to give the same message.
 * Their byte offsets depend on the exact compact layout, so a change to that layout or to the
 * sample records means working them out again.
 */
#include "kivo_store/profile_columns.hpp"

#include <fstream>
#include <iterator>
#include <string>

#include <doctest/doctest.h>

#include "kivo_store/stored_forms.hpp"
#include "kivo_store/stored_forms_fixtures.hpp"
#include "support/scratch.hpp"

namespace {

using kivo_package::ProfileStepKind;
using kivo_store::Encoding;

// Two tiles that share their first step and differ in their second, as the
// tiles of a card do, and a tile with no samples (empty columns).
kivo_package::ProfileReport two_tiles() {
  const kivo_package::ProfileStep sync{0, 0, 0, "sync", ProfileStepKind::Synchronization, "", {{"active", "true"}}};
  const kivo_package::ProfileStep gemm{1, 1, 0, "gemm", ProfileStepKind::Compute, "gemm_f16", {{"layer", "0"}}};
  // Differs from gemm in one metadata value alone, so it has to receive a step row of its own:
  // steps are told apart by their whole contents.
  auto other = gemm;
  other.metadata[0].value = "1";
  // The end cycle 0xFFFFFFF0 lies 16 below 2^32, so a cycle column that kept fewer than 32 bits
  // would fail the comparison.
  return {1'850'000'000, {{4, {{sync, 10, 20}, {gemm, 20, 4000}}}, {9, {{sync, 11, 22}, {other, 22, 0xFFFFFFF0}}}, {12, {}}}};
}

// Whether two reports as columns hold the same samples with the same step
// descriptions, however their tables are numbered.
bool same_samples(const kivo_records::ReportColumns& left, const kivo_records::ReportColumns& right) {
  if (left.clock_hz != right.clock_hz || left.tiles.size() != right.tiles.size()) return false;
  for (std::size_t t = 0; t < left.tiles.size(); ++t) {
    const auto& a = left.tiles[t];
    const auto& b = right.tiles[t];
    // The step counts are compared here because the loop below indexes both sides by the left
    // one's count.
    if (a.physical_tile != b.physical_tile || a.samples.start_cycle != b.samples.start_cycle ||
        a.samples.end_cycle != b.samples.end_cycle || a.samples.step.size() != b.samples.step.size()) {
      return false;
    }
    for (std::size_t s = 0; s < a.samples.step.size(); ++s) {
      // Row numbers are resolved to full steps before comparing, since row 0 on one side may be
      // row 2 on the other.
      if (left.profile_step(a.samples.step[s]) != right.profile_step(b.samples.step[s])) return false;
    }
  }
  return true;
}

std::string file_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write(const std::filesystem::path& path, const std::string& bytes) {
  // The temporary stream closes at the end of this statement, so the bytes are in the file before
  // a test opens it.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

}  // namespace

TEST_CASE("a report reads as the same columns from every stored form") {
  const kivo_testing::ScratchFolder scratch;
  for (const auto& report : {two_tiles(), store_fixtures::full_report()}) {
    // Built in memory without touching a file, these columns are the reference for what is read
    // back below.
    const auto columns = kivo_records::report_columns(report);
    // Each sample's step is found again through its index; shared steps are stored once.
    REQUIRE(columns.tiles.size() == report.tiles.size());
    for (std::size_t t = 0; t < report.tiles.size(); ++t) {
      const auto& samples = columns.tiles[t].samples;
      CHECK(columns.tiles[t].physical_tile == report.tiles[t].physical_tile);
      // Stops the test on a mismatch, because the loop indexes the record's samples by the
      // column's length.
      REQUIRE(samples.step.size() == report.tiles[t].samples.size());
      for (std::size_t s = 0; s < samples.step.size(); ++s) {
        const auto& sample = report.tiles[t].samples[s];
        CHECK(columns.profile_step(samples.step.at(s)) == sample.step);
        CHECK(samples.start_cycle[s] == sample.start_cycle);
        CHECK(samples.end_cycle[s] == sample.end_cycle);
      }
    }
    for (const auto encoding : {Encoding::Binary, Encoding::Json}) {
      CAPTURE(static_cast<int>(encoding));
      // The extension is only for show here: the writer follows the encoding it is given and the
      // reader looks at the bytes.
      const auto path = scratch.path(encoding == Encoding::Binary ? "report.cbor" : "report.json");
      REQUIRE(kivo_store::write_file(path, report, encoding));
      const auto read = kivo_store::read_report_columns(path);
      REQUIRE_MESSAGE(read.has_value(), read.error().message);
      CHECK(same_samples(*read, columns));
    }
  }
  // Four samples use three distinct steps: sync, shared by two tiles, and gemm with layer 0 and
  // with layer 1.
  CHECK(kivo_records::report_columns(two_tiles()).steps.size() == 3);
  // Stored files of the earlier versions must still read as the full report: version 1 goes
  // through the record, version 2 through the compact reader.
  for (const char* earlier : {KIVO_STORE_TESTDATA "/version1/profile_report.cbor",
                              KIVO_STORE_TESTDATA "/version2/profile_report.cbor"}) {
    CAPTURE(earlier);
    const auto read = kivo_store::read_report_columns(earlier);
    REQUIRE_MESSAGE(read.has_value(), read.error().message);
    CHECK(same_samples(*read, kivo_records::report_columns(store_fixtures::full_report())));
  }
}

TEST_CASE("columns that disagree or name a step the table lacks are refused") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("bad.cbor");
  // One tile with one sample keeps every table at one row and every column at one number. The
  // distinct texts are gemm, k, layer and 0, hence the 4 texts in the messages below.
  const kivo_package::ProfileReport report{
      1000, {{5, {{{0, 1, 0, "gemm", ProfileStepKind::Compute, "k", {{"layer", "0"}}}, 10, 20}}}}};
  const auto bytes = kivo_store::encode(report, Encoding::Binary);
  REQUIRE(bytes.has_value());
  // The last item of the document is the end column: one byte, 20.
  REQUIRE(bytes->ends_with(std::string("\xd8\x40\x41\x14", 4)));
  struct Case {
    const char* name;
    std::string document;
    std::string message;
  };
  std::string bad_step = *bytes;
  // Finds the head of the tile's three sample columns followed by a step column holding row 0, and
  // overwrites that row, four bytes in, with 7. The explicit length 5 keeps the trailing zero
  // byte, at which a plain C string would end.
  bad_step[bad_step.find(std::string("\x83\xd8\x40\x41\x00", 5)) + 4] = '\x07';
  // The steps table: seven one-number columns, the fourth the operation's
  // text and the last the metadata's row.
  const std::size_t steps_table = store_fixtures::find_part(*bytes, "steps").begin + 1;
  const auto step_field = [&](std::size_t column, char value) {
    std::string document = *bytes;
    // Each one-number column takes four bytes with its number last, so column 3 is patched at
    // offset 4 * 3 + 3 = 15 and column 6 at 27.
    document[steps_table + 4 * column + 3] = value;
    return document;
  };
  // The annotations table: one list of one entry, a column of names and a
  // column of values, each one number.
  const std::size_t annotations = store_fixtures::find_part(*bytes, "annotations").begin + 2;
  std::string bad_name = *bytes;
  bad_name[annotations + 3] = '\x09';
  const std::string short_values = store_fixtures::with_part(*bytes, "annotations", [](const std::string& list) {
    // Keeps the two heads and the four-byte names column, puts an empty three-byte column in place
    // of the values, and resumes after them at 2 + 8 = 10. The part becomes a byte shorter, so it
    // is replaced through with_part, while the other table edits overwrite a byte and leave every
    // length alone.
    return list.substr(0, 2 + 4) + std::string("\xd8\x40\x40", 3) + list.substr(2 + 8);
  });
  const Case cases[] = {
      {"an annotation's name past the texts", bad_name,
       "/tables/annotations/0/0/name: text 9 does not exist: the document has 4 texts"},
      {"an annotation's values too few", short_values,
       "/tables/annotations/0/0/value: column 1 has 0 numbers, too few for its rows"},
      {"a step past the table", bad_step, "/tiles/0/samples/0/step: steps row 7 does not exist: the table has 1 rows"},
      {"an operation past the texts", step_field(3, '\x09'),
       "/tables/steps/0/operation: text 9 does not exist: the document has 4 texts"},
      {"metadata past the annotations", step_field(6, '\x05'),
       "/tables/steps/0/metadata: annotations row 5 does not exist: the table has 1 rows"},
      {"an end column too short",
       store_fixtures::with_part(*bytes, "tiles",
                                 [](const std::string& tiles) {
                                   // The end cycles are the last four bytes of the part; an empty
                                   // column takes their place while steps and starts keep one
                                   // number each.
                                   return tiles.substr(0, tiles.size() - 4) + std::string("\xd8\x40\x40", 3);
                                 }),
       "/tiles/0/samples/0/end_cycle: column 2 has 0 numbers, too few for its rows"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    write(path, c.document);
    const auto read = kivo_store::read_report_columns(path);
    REQUIRE_FALSE(read.has_value());
    CHECK(read.error().message == path.string() + ": " + c.message);
    // The path is passed as the source name so that both messages start alike and can be compared
    // whole.
    const auto general = kivo_store::decode<kivo_package::ProfileReport>(c.document, path.string());
    REQUIRE_FALSE(general.has_value());
    CHECK(general.error().message == read.error().message);
  }
  const auto missing = kivo_store::read_report_columns(scratch.path("none.cbor"));
  REQUIRE_FALSE(missing.has_value());
  // Only the end is compared, as the message begins with the scratch folder's own path.
  CHECK(missing.error().message.ends_with("none.cbor: cannot open: No such file or directory"));
}

TEST_CASE("profile columns are written as the same bytes as the record they hold") {
  const kivo_testing::ScratchFolder scratch;
  // The empty report covers a document with no texts, steps or tiles.
  for (const auto& report : {two_tiles(), store_fixtures::full_report(), kivo_package::ProfileReport{}}) {
    const auto columns = kivo_records::report_columns(report);
    for (const auto encoding : {Encoding::Binary, Encoding::Json}) {
      const auto path = scratch.path(encoding == Encoding::Binary ? "columns.cbor" : "columns.json");
      REQUIRE(kivo_store::write_report_columns(path, columns, encoding));
      const auto from_record = kivo_store::encode(report, encoding);
      REQUIRE(from_record);
      // Equal bytes require the columns to number texts, annotations and steps in the order the
      // record's writer meets them. For JSON this instead checks that the record rebuilt from the
      // columns is unchanged.
      CHECK(file_bytes(path) == *from_record);
    }
  }
  // A layout whose tiles repeat and differ in their steps, with a tile of none.
  kivo_runtime::ProfileLayout layout{4, {}};
  for (const auto& tile : two_tiles().tiles) {
    std::vector<kivo_package::ProfileStep> steps;
    for (const auto& sample : tile.samples) steps.push_back(sample.step);
    // The size is taken before the tile is added, so the three tiles get offsets 0, 8 and 16 and
    // flags false, true and false.
    layout.tiles.push_back({tile.physical_tile, 8 * layout.tiles.size(), steps, layout.tiles.size() % 2 == 1});
  }
  const auto columns = kivo_records::layout_columns(layout);
  for (const auto encoding : {Encoding::Binary, Encoding::Json}) {
    const auto path = scratch.path(encoding == Encoding::Binary ? "layout.cbor" : "layout.json");
    REQUIRE(kivo_store::write_layout_columns(path, columns, encoding));
    const auto from_record = kivo_store::encode(layout, encoding);
    REQUIRE(from_record);
    CHECK(file_bytes(path) == *from_record);
    const auto read_columns = kivo_store::read_layout_columns(path);
    REQUIRE_MESSAGE(read_columns, read_columns.error().message);
    // Stricter than same_samples: the tables must also be numbered alike, whichever encoding was
    // read.
    CHECK(*read_columns == columns);
  }
}

TEST_CASE("a layout's columns that name a step the table lacks are refused") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("bad-layout.cbor");
  const kivo_runtime::ProfileLayout layout{
      0, {{5, 0, {{0, 1, 0, "gemm", ProfileStepKind::Compute, "k", {{"layer", "0"}}}}, true}}};
  const auto bytes = kivo_store::encode(layout, Encoding::Binary);
  REQUIRE(bytes.has_value());
  // The tiles' columns: physical tile, file offset, step counts, the steps
  // themselves (one number, 0) and boundary flags.
  const std::string steps_column("\xd8\x40\x41\x01\xd8\x40\x41\x00\xd8\x40\x41\x01", 12);
  const std::size_t at = bytes->find(steps_column);
  REQUIRE(at != std::string::npos);
  std::string bad = *bytes;
  // The second column starts at 4 and its number is its fourth byte, so 4 + 3 = 7 turns step row 0
  // into row 3.
  bad[at + 7] = '\x03';
  write(path, bad);
  const auto read = kivo_store::read_layout_columns(path);
  REQUIRE_FALSE(read.has_value());
  CHECK(read.error().message == path.string() + ": /tiles/0/steps: steps row 3 does not exist: the table has 1 rows");
  const auto general = kivo_store::decode<kivo_runtime::ProfileLayout>(bad, path.string());
  REQUIRE_FALSE(general.has_value());
  // Reading through the full record must name the same place and row as reading into columns.
  CHECK(general.error().message == read.error().message);
}
