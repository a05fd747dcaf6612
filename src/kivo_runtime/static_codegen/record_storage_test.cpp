/*
 * Checks the layout and patches of record_storage.cpp with addresses worked out by hand. Records
 * are built from short helpers, planned from a chosen cursor, and compared with the expected
 * split, addresses, patches and final cursor. The limits are tested from both sides: deltas at the
 * edge of 16 bits, and storage that just reaches or just passes the top of the 32-bit address
 * space.
 */
#include "kivo_runtime/static_codegen/record_storage.hpp"

#include <string>

#include <doctest/doctest.h>

using namespace kivo_runtime::static_codegen;

namespace {

using W = StaticTemplateRecordWord;
using P = StaticTemplatePatchValue;
using Row = std::vector<W>;

W value(std::uint32_t number) { return W{W::Value{number}}; }
W symbol(std::string name) { return W{W::Symbol{std::move(name)}}; }
StaticTemplatePatchEntry delta(std::uint16_t slot, std::int16_t amount) { return {slot, P{P::Delta{amount}}}; }
StaticTemplatePatchEntry word(std::uint16_t slot, W new_word) { return {slot, P{P::Word{std::move(new_word)}}}; }

// Counts up from `first`, so values(n) and values(n, 1) differ by 1 in every slot, while two calls
// with equal arguments give an empty patch.
Row values(std::size_t count, std::uint32_t first = 0) {
  Row row;
  for (std::size_t slot = 0; slot < count; ++slot) row.push_back(value(first + static_cast<std::uint32_t>(slot)));
  return row;
}

}  // namespace

// 0x53002 rounds up to 0x53004; three primary words end at 0x53010 and three secondary words at
// 0x5301C, where the patches begin.
TEST_CASE("two six-word records are stored from the cursor with their patch pieces") {
  const std::vector<Row> rows = {
      {value(0x78001238), value(3), value(0x52000), value(1), symbol("orbel_gemm_f16_accumulate"), value(0x54000)},
      {value(0), value(4), value(0x52020), value(0), symbol("orbel_add_f16"), value(0x5C000)},
  };
  const auto storage = plan_template_storage(rows, 0x53002);
  REQUIRE_MESSAGE(storage.has_value(), storage.error().message);
  CHECK(storage->record_split == 3);
  CHECK(storage->primary_address == 0x53004);
  CHECK(storage->secondary_address == 0x53010);
  // Slot 5 grows by 0x8000, or 32768, one more than a delta can hold, so it is stored as a word.
  // Slot 2 grows by only 32 and stays a delta.
  CHECK(storage->patches ==
        std::vector<StaticTemplatePatch>{
            {},
            {word(0, value(0)), delta(1, 1), delta(2, 32), delta(3, -1), word(4, symbol("orbel_add_f16")),
             word(5, value(0x5C000))},
        });
  // The first instance's empty patch takes no room. The second's pieces take 5, 0, 6 and 0 words:
  // 0x5301C plus 20 bytes is 0x53030, and 24 more give 0x53048.
  CHECK(storage->patch_addresses ==
        std::vector<PatchPieceAddresses>{{0x5301C, 0x5301C, 0x5301C, 0x5301C}, {0x5301C, 0x53030, 0x53030, 0x53048}});
  CHECK(storage->cursor == 0x53048);
}

TEST_CASE("records without words take no room beyond rounding the cursor") {
  const std::vector<Row> rows(3);
  const auto storage = plan_template_storage(rows, 0x53001);
  REQUIRE_MESSAGE(storage.has_value(), storage.error().message);
  CHECK(storage->record_split == 0);
  CHECK(storage->primary_address == 0x53004);
  CHECK(storage->secondary_address == 0x53004);
  CHECK(storage->patches == std::vector<StaticTemplatePatch>(3));
  CHECK(storage->patch_addresses == std::vector<PatchPieceAddresses>(3, {0x53004, 0x53004, 0x53004, 0x53004}));
  CHECK(storage->cursor == 0x53004);
}

// Five words split into 3 and 2, so the secondary part starts 12 bytes in. The records are equal,
// so the cursor stops after the buffer's 20 bytes.
TEST_CASE("an odd record puts the extra word in the primary part") {
  const std::vector<Row> rows = {values(5), values(5)};
  const auto storage = plan_template_storage(rows, 0x60000);
  REQUIRE_MESSAGE(storage.has_value(), storage.error().message);
  CHECK(storage->record_split == 3);
  CHECK(storage->secondary_address == storage->primary_address + 12);
  CHECK(storage->cursor == 0x60000 + 20);
}

// The third record equals the first, yet its patch is not empty: the buffer holds the second
// record by then, so 12 must go back to 10.
TEST_CASE("each patch is relative to the previous instance's record") {
  const std::vector<Row> rows = {
      {value(10), symbol("orbel_a")},
      {value(12), symbol("orbel_b")},
      {value(10), symbol("orbel_a")},
  };
  const auto storage = plan_template_storage(rows, 0x60000);
  REQUIRE_MESSAGE(storage.has_value(), storage.error().message);
  CHECK(storage->patches == std::vector<StaticTemplatePatch>{
                                {},
                                {delta(0, 2), word(1, symbol("orbel_b"))},
                                {delta(0, -2), word(1, symbol("orbel_a"))},
                            });
}

TEST_CASE("a value change becomes a delta exactly when it fits 16 signed bits") {
  struct Case {
    W old_word;
    W new_word;
    std::optional<P> expected;
  };
  // The limits lie at +32767 and -32768, with one step beyond each. Going from 0 to 0xFFFFFFFF
  // must not pass for -1, and equal words, symbols included, leave no entry.
  const std::vector<Case> cases = {
      {value(0x54000), value(0x54000 + 32767), P{P::Delta{32767}}},
      {value(0x54000), value(0x54000 + 32768), P{P::Word{value(0x54000 + 32768)}}},
      {value(0x54000), value(0x54000 - 32768), P{P::Delta{-32768}}},
      {value(0x54000), value(0x54000 - 32769), P{P::Word{value(0x54000 - 32769)}}},
      {value(0), value(0xFFFFFFFF), P{P::Word{value(0xFFFFFFFF)}}},
      {value(7), value(7), std::nullopt},
      {symbol("orbel_a"), symbol("orbel_a"), std::nullopt},
      {symbol("orbel_a"), value(1), P{P::Word{value(1)}}},
      {value(1), symbol("orbel_a"), P{P::Word{symbol("orbel_a")}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.old_word);
    CAPTURE(test.new_word);
    // The equal word in slot 0 must be skipped, so a change has to be reported under slot 1.
    const Row old_record = {value(5), test.old_word};
    const Row new_record = {value(5), test.new_word};
    const auto patch = template_record_patch(old_record, new_record);
    REQUIRE(patch.has_value());
    if (test.expected) {
      CHECK(*patch == StaticTemplatePatch{{1, *test.expected}});
    } else {
      CHECK(patch->empty());
    }
  }
}

TEST_CASE("storage that would pass the top of the address space fails with its named message") {
  struct Case {
    const char* name;
    std::vector<Row> rows;
    std::uint32_t cursor;
    std::string message;
  };
  // Ten words split into 5 and 5, or 20 bytes each. From 0xFFFFFFF0 the primary part already
  // passes the top; from 0xFFFFFFE8 it ends at 0xFFFFFFFC and the secondary part fails. In the
  // last case the record fits up to 0xFFFFFFFC, and the first patch word does not.
  const std::vector<Case> cases = {
      {"primary part", {values(10), values(10, 1)}, 0xFFFFFFF0, "static template record address overflow"},
      {"secondary part", {values(10), values(10, 1)}, 0xFFFFFFE8, "static template record address overflow"},
      {"rounding the cursor", {Row{}, Row{}}, 0xFFFFFFFD, "static template record address overflow"},
      {"rounding the largest cursor", {Row{}, Row{}}, 0xFFFFFFFF, "static template record address overflow"},
      {"a record ending exactly past the top", {values(2), values(2)}, 0xFFFFFFF8,
       "static template record address overflow"},
      {"a patch piece", {values(2), values(2, 1)}, 0xFFFFFFF4, "static template patch address overflow"},
  };
  for (const auto& test : cases) {
    CAPTURE(test.name);
    const auto storage = plan_template_storage(test.rows, test.cursor);
    REQUIRE_FALSE(storage.has_value());
    CHECK(storage.error().message == test.message);
  }
}

TEST_CASE("storage reaching right up to the top of the address space succeeds") {
  // 0xFFFFFFFC is the largest multiple of 4 in 32 bits, so it needs no rounding, and empty records
  // add nothing.
  const auto empty = plan_template_storage(std::vector<Row>{Row{}, Row{}}, 0xFFFFFFFC);
  REQUIRE_MESSAGE(empty.has_value(), empty.error().message);
  CHECK(empty->cursor == 0xFFFFFFFC);

  // Two equal one-word records: 4 bytes of record, no patch words.
  const auto one_word = plan_template_storage(std::vector<Row>{values(1), values(1)}, 0xFFFFFFF8);
  REQUIRE_MESSAGE(one_word.has_value(), one_word.error().message);
  CHECK(one_word->cursor == 0xFFFFFFFC);
}

TEST_CASE("a record or patched slot beyond the integer widths fails with the narrowing message") {
  // 131071 words split into a primary part of 65536, which does not fit u16.
  const auto split = plan_template_storage(std::vector<Row>{values(131071), values(131071)}, 0x60000);
  REQUIRE_FALSE(split.has_value());
  CHECK(split.error().message == "out of range integral type conversion attempted");

  // 65537 words whose last slot, 65536, changes.
  Row changed = values(65537);
  changed.back() = value(1);
  // The split is 32769 and fits, so the failure can only come from the patched slot.
  const auto slot = plan_template_storage(std::vector<Row>{values(65537), changed}, 0x60000);
  REQUIRE_FALSE(slot.has_value());
  CHECK(slot.error().message == "out of range integral type conversion attempted");
}

TEST_CASE("records of different lengths are an internal error") {
  const auto storage = plan_template_storage(std::vector<Row>{values(2), values(3)}, 0x60000);
  REQUIRE_FALSE(storage.has_value());
  CHECK(storage.error().message == "internal error: entered unreachable code: template records differ in length");
}
