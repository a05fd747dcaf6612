/*
 * Exercises TemplateRecords through its public calls and compares the returned operand with the
 * rows, shared table and maps left behind. Each test builds its own builder, so nothing carries
 * over between tests. Within a test the order of calls matters: slots and shared indices are
 * handed out in sequence, and a later column may resolve to one stored earlier. Further tests fill
 * both tables to their 16-bit limit, and the last ones cover the step count, hashing and printed
 * forms that the builder and its messages rely on.
 */
#include "kivo_runtime/static_codegen/template_records.hpp"

#include <limits>
#include <string>
#include <unordered_map>

#include <doctest/doctest.h>

using namespace kivo_runtime::static_codegen;

namespace {

using V = TemplateValue;
using W = StaticTemplateRecordWord;

W value_word(std::uint32_t value) { return W{W::Value{value}}; }
W symbol_word(std::string name) { return W{W::Symbol{std::move(name)}}; }

// Fills `records` with `count` columns through push_column, which enters
// nothing in `columns`; each column holds distinct words so none is uniform.
void push_columns(TemplateRecords& records, std::size_t count) {
  for (std::size_t column = 0; column < count; ++column) {
    const auto value = static_cast<std::uint32_t>(column);
    // No lookup happens here, so a column equal to a stored one still takes a slot: column 1 is
    // {1, 2}, which the full-table test has already stored in slot 0.
    REQUIRE(records.push_column({value_word(value), value_word(value + 1)}).has_value());
  }
}

}  // namespace

// The third call has the same differences from its first value, {0, 10, 20}, as the first call, so
// it becomes slot 0 plus 11 - 10 = 1. The last is uniform but too large for a constant.
TEST_CASE("values intern equal columns, reuse an affine column and share large uniform values") {
  TemplateRecords records(3);
  CHECK(*records.values({10, 20, 30}) == V{V::Record{0}});
  CHECK(*records.values({10, 20, 30}) == V{V::Record{0}});
  CHECK(*records.values({11, 21, 31}) == V{V::RecordOffset{0, 1}});
  CHECK(*records.values({0x3f800000, 0x3f800000, 0x3f800000}) == V{V::Shared{0}});

  // Four calls leave one column: the repeat, the offset and the shared word take no slot.
  CHECK(records.rows == std::vector<std::vector<W>>{{value_word(10)}, {value_word(20)}, {value_word(30)}});
  CHECK(records.shared == std::vector<W>{value_word(0x3f800000)});
  CHECK(records.columns.size() == 1);
  CHECK(records.affine_columns.size() == 1);
}

// An offset of 0x20000 is 131072, and 4 * 32767 = 131068 falls just short, hence 5 steps. With two
// instances one step is worth taking but two are not, so the cases at 32767 and 32768, and at
// -32768 and -32769, sit on either side of the choice. In the case beyond i32 the difference is
// 4294967294; wrapped to 32 bits it would look like -2, a single step, and be reused.
TEST_CASE("affine reuse happens only when the offset's add-immediate steps cost less than a column") {
  struct Case {
    const char* name;
    std::vector<std::uint32_t> base;
    std::vector<std::uint32_t> shifted;
    TemplateValue expected;
  };
  const std::vector<Case> cases = {
      {"5 steps are not fewer than 2 instances", {1, 2}, {0x20001, 0x20002}, V{V::Record{1}}},
      {"5 steps are fewer than 27 instances",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27},
       {0x20001, 0x20002, 0x20003, 0x20004, 0x20005, 0x20006, 0x20007, 0x20008, 0x20009,
        0x2000A, 0x2000B, 0x2000C, 0x2000D, 0x2000E, 0x2000F, 0x20010, 0x20011, 0x20012,
        0x20013, 0x20014, 0x20015, 0x20016, 0x20017, 0x20018, 0x20019, 0x2001A, 0x2001B},
       V{V::RecordOffset{0, 0x20000}}},
      {"32767 takes one step", {1, 2}, {32768, 32769}, V{V::RecordOffset{0, 32767}}},
      {"32768 takes two steps", {1, 2}, {32769, 32770}, V{V::Record{1}}},
      {"-32768 takes one step", {40000, 40001}, {7232, 7233}, V{V::RecordOffset{0, -32768}}},
      {"-32769 takes two steps", {40000, 40001}, {7231, 7232}, V{V::Record{1}}},
      {"an offset beyond i32 is never reused", {0, 1}, {0xFFFFFFFE, 0xFFFFFFFF}, V{V::Record{1}}},
      {"a different affine key is a new column", {1, 2}, {1, 3}, V{V::Record{1}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.name);
    TemplateRecords records(test.base.size());
    REQUIRE(*records.values(test.base) == V{V::Record{0}});
    CHECK(*records.values(test.shifted) == test.expected);
    // Only a Record result adds a second slot; an offset leaves the base column alone in the row.
    const std::size_t expected_slots = std::holds_alternative<V::Record>(test.expected.kind) ? 2 : 1;
    CHECK(records.rows.front().size() == expected_slots);
  }
}

// The second column lies 0x10000 above the first, which takes 3 steps for 2 instances, so it gets
// slot 1 and replaces slot 0 under the key {0, 1}. The third is then 0x10002 - 0x10001 = 1 away
// from slot 1, whereas measured from slot 0 it would again need 3 steps and a new column.
TEST_CASE("the newest column with an affine key becomes the base for later offsets") {
  TemplateRecords records(2);
  REQUIRE(*records.values({1, 2}) == V{V::Record{0}});
  REQUIRE(*records.values({0x10001, 0x10002}) == V{V::Record{1}});
  CHECK(*records.values({0x10002, 0x10003}) == V{V::RecordOffset{1, 1}});
  CHECK(records.affine_columns.at({0, 1}) == AffineColumn{1, 0x10001});
}

// A single instance is always uniform, so its value never needs a slot, as {7} and {0x12345678}
// show.
TEST_CASE("uniform values below 0x100000 are constants and larger ones shared words") {
  struct Case {
    std::vector<std::uint32_t> values;
    TemplateValue expected;
  };
  const std::vector<Case> cases = {
      {{0, 0}, V{V::Constant{0}}},
      {{0xFFFFF, 0xFFFFF}, V{V::Constant{0xFFFFF}}},
      {{0x100000, 0x100000}, V{V::Shared{0}}},
      {{0xFFFFFFFF, 0xFFFFFFFF}, V{V::Shared{0}}},
      {{0x12345678}, V{V::Shared{0}}},
      {{7}, V{V::Constant{7}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.values.front());
    TemplateRecords records(test.values.size());
    CHECK(*records.values(test.values) == test.expected);
    CHECK(records.rows.front().empty());
    CHECK(records.shared.size() == (std::holds_alternative<V::Shared>(test.expected.kind) ? 1U : 0U));
  }
}

TEST_CASE("words share uniform columns, intern the rest and leave affine columns alone") {
  TemplateRecords records(2);
  // Unlike values, words gives even a small uniform number a shared index instead of a constant.
  CHECK(*records.words({value_word(5), value_word(5)}) == V{V::Shared{0}});
  CHECK(*records.words({value_word(5), value_word(5)}) == V{V::Shared{0}});
  CHECK(*records.words({symbol_word("orbel_add_f16"), symbol_word("orbel_add_f16")}) == V{V::Shared{1}});
  CHECK(records.shared == std::vector<W>{value_word(5), symbol_word("orbel_add_f16")});

  CHECK(*records.words({symbol_word("orbel_gemm"), value_word(0)}) == V{V::Record{0}});
  CHECK(*records.words({value_word(1), value_word(2)}) == V{V::Record{1}});
  CHECK(*records.words({symbol_word("orbel_gemm"), value_word(0)}) == V{V::Record{0}});
  CHECK(records.affine_columns.empty());

  // values finds the column words made, but words entered no affine key, so a
  // shifted copy of it is a new column rather than an offset.
  CHECK(*records.values({1, 2}) == V{V::Record{1}});
  CHECK(*records.values({11, 12}) == V{V::Record{2}});
  CHECK(records.rows == std::vector<std::vector<W>>{
                           {symbol_word("orbel_gemm"), value_word(1), value_word(11)},
                           {value_word(0), value_word(2), value_word(12)}});
}

// The third word has no row and is dropped, and the one-word column leaves row 1 without a slot 1.
// The returned slot is the length of the first row before the append.
TEST_CASE("push_column appends word i to row i, stops at the shorter side and interns nothing") {
  TemplateRecords records(2);
  CHECK(*records.push_column({value_word(1), value_word(2), value_word(3)}) == 0);
  CHECK(*records.push_column({value_word(4)}) == 1);
  CHECK(records.rows == std::vector<std::vector<W>>{{value_word(1), value_word(4)}, {value_word(2)}});
  CHECK(records.columns.empty());

  TemplateRecords no_instances(0);
  // With no rows nothing grows, so both calls return slot 0.
  CHECK(*no_instances.push_column({value_word(1)}) == 0);
  CHECK(*no_instances.push_column({value_word(1)}) == 0);
}

// One interned column plus 65535 pushed ones use slots 0 to 65535, all that a 16-bit slot can
// name.
TEST_CASE("a 65537th slot fails and leaves the rows and interning maps as they were") {
  TemplateRecords records(2);
  REQUIRE(*records.values({1, 2}) == V{V::Record{0}});
  push_columns(records, 65535);
  REQUIRE(records.rows.front().size() == 65536);

  // Reuse needs no slot, so it still works on a full table.
  CHECK(*records.values({1, 2}) == V{V::Record{0}});
  CHECK(*records.values({3, 4}) == V{V::RecordOffset{0, 2}});
  CHECK(*records.values({9, 9}) == V{V::Constant{9}});

  // The map sizes matter as much as the rows: an entry left by a failed call would send a later
  // equal column to a slot that was never written.
  const auto expect_exhausted = [&records](const kivo::Result<TemplateValue>& result) {
    REQUIRE_FALSE(result.has_value());
    CHECK(result.error().message == "out of range integral type conversion attempted");
    CHECK(records.rows[0].size() == 65536);
    CHECK(records.rows[1].size() == 65536);
    CHECK(records.columns.size() == 1);
    CHECK(records.affine_columns.size() == 1);
  };
  // The key {0, 0x2FFFF} is new and the column is not uniform, so only a new slot could hold it.
  expect_exhausted(records.values({1, 0x30000}));
  expect_exhausted(records.words({symbol_word("a"), symbol_word("b")}));
  // This result carries a slot number, not a TemplateValue, so it is checked apart from the
  // lambda.
  const auto pushed = records.push_column({value_word(0), value_word(0)});
  REQUIRE_FALSE(pushed.has_value());
  CHECK(pushed.error().message == "out of range integral type conversion attempted");
  CHECK(records.rows[0].size() == 65536);
}

// The loop fills indices 0 to 65535 with 0x100000 to 0x10FFFF, so the last word is found at 65535.
// Words already present still resolve on a full table.
TEST_CASE("a 65537th shared word fails and leaves the shared table as it was") {
  TemplateRecords records(2);
  for (std::uint32_t word = 0; word < 65536; ++word) {
    REQUIRE(records.intern_shared(value_word(0x100000 + word)).has_value());
  }
  CHECK(*records.intern_shared(value_word(0x100000)) == V{V::Shared{0}});
  CHECK(*records.values({0x10FFFF, 0x10FFFF}) == V{V::Shared{65535}});

  // All three calls run while the list is built, before the first check, so the sizes below cover
  // the three failures together.
  for (const auto& result : {records.intern_shared(symbol_word("orbel_next")),
                             records.values({0x200000, 0x200000}),
                             records.words({value_word(3), value_word(3)})}) {
    REQUIRE_FALSE(result.has_value());
    CHECK(result.error().message == "out of range integral type conversion attempted");
  }
  CHECK(records.shared.size() == 65536);
  CHECK(records.shared_values.size() == 65536);
}

TEST_CASE("an empty column is refused as an internal error") {
  TemplateRecords records(2);
  for (const auto& result : {records.values({}), records.words({})}) {
    REQUIRE_FALSE(result.has_value());
    CHECK(result.error().message == "internal error: entered unreachable code: template value column is empty");
  }
  // The refusal comes before any row is touched: both rows exist and are still empty.
  CHECK(records.rows == std::vector<std::vector<W>>(2));
}

// The range is lopsided: 65535 is 2 * 32767 + 1 and takes 3 steps, while -65536 is exactly 2 *
// -32768. The largest offset is 65538 * 32767 + 1, hence 65539. The smallest has no positive
// counterpart in 32 bits, so its magnitude must be taken in a wider type.
TEST_CASE("add_immediate_steps counts signed 16-bit additions") {
  struct Case {
    std::int32_t offset;
    std::size_t steps;
  };
  const Case cases[] = {
      {0, 0},      {1, 1},      {32767, 1},  {32768, 2},  {65534, 2},
      {65535, 3},  {0x20000, 5}, {-1, 1},    {-32768, 1}, {-32769, 2},
      {-65536, 2}, {-65537, 3}, {std::numeric_limits<std::int32_t>::max(), 65539},
      {std::numeric_limits<std::int32_t>::min(), 65536},
  };
  for (const auto& test : cases) {
    CAPTURE(test.offset);
    CHECK(add_immediate_steps(test.offset) == test.steps);
  }
}

// The maps find a column only if equal words hash equally, so a copy with its own string must hash
// like the original.
TEST_CASE("record words compare and hash by kind, then payload, alone and in columns") {
  const W symbol = symbol_word("orbel_gemm_f16_accumulate");
  const W copy = symbol;
  CHECK(copy == symbol);
  CHECK(std::hash<W>{}(copy) == std::hash<W>{}(symbol));
  CHECK_FALSE(value_word(5) == symbol_word("5"));
  CHECK_FALSE(value_word(5) == value_word(6));

  std::unordered_map<W, int> by_word;
  by_word[value_word(0)] = 1;
  by_word[symbol_word("")] = 2;
  by_word[value_word(0)] = 3;
  // The third assignment overwrites the first, so two keys remain, one of each kind.
  CHECK(by_word.size() == 2);
  CHECK(by_word.at(value_word(0)) == 3);

  const std::vector<W> column = {symbol, value_word(0)};
  CHECK(RecordColumnHash{}(column) == RecordColumnHash{}(std::vector<W>{copy, value_word(0)}));
  // Key elements are signed because a later instance may lie below the first: {10, 7} gives {0,
  // -3}.
  CHECK(AffineKeyHash{}({0, -3}) == AffineKeyHash{}({0, -3}));
}

// Numbers print in decimal and offsets keep their sign, while symbol names are quoted.
TEST_CASE("template values and record words print a debug form naming the variant") {
  CHECK(fmt::format("{}", V{V::Constant{524288}}) == "Constant(524288)");
  CHECK(fmt::format("{}", V{V::Record{3}}) == "Record(3)");
  CHECK(fmt::format("{}", V{V::RecordOffset{0, -1}}) == "RecordOffset { slot: 0, offset: -1 }");
  CHECK(fmt::format("{}", V{V::Shared{2}}) == "Shared(2)");
  CHECK(fmt::format("{}", value_word(10)) == "Value(10)");
  CHECK(fmt::format("{}", symbol_word("orbel_add_f16")) == "Symbol(\"orbel_add_f16\")");
}
