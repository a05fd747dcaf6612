/*
 * Tests the stored patch format from both sides: pieces come from write_stored_patch, have their
 * symbols resolved where they hold any, and go through apply_stored_patch to a record buffer. The
 * first cases compare exact words and error messages worked out by hand. A randomised case
 * compares the reader with a small model that applies the entries directly, and the final case
 * runs whole sequences of records through the storage plan, where a buffer carries the result of
 * one instance into the next. That order matters, because a delta is only right on top of the
 * previous instance's words.
 */
#include "kivo_runtime/static_codegen/patch_format.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <doctest/doctest.h>
#include <fmt/format.h>

#include "kivo_runtime/static_codegen/record_storage.hpp"

using namespace kivo_runtime::static_codegen;

namespace {

StaticTemplatePatchEntry delta(std::uint16_t slot, std::int16_t amount) {
  return {slot, {StaticTemplatePatchValue::Delta{amount}}};
}

StaticTemplatePatchEntry value(std::uint16_t slot, std::uint32_t word) {
  return {slot, {StaticTemplatePatchValue::Word{{StaticTemplateRecordWord::Value{word}}}}};
}

StaticTemplatePatchEntry symbol(std::uint16_t slot, std::string name) {
  return {slot, {StaticTemplatePatchValue::Word{{StaticTemplateRecordWord::Symbol{std::move(name)}}}}};
}

// Writes a piece that the test needs to succeed, and holds its length against the separate count
// in template_patch_storage_words_range, so the writer and the counting function cannot drift
// apart unnoticed. REQUIRE ends the test case on failure, so the dereference below is reached only
// with a piece present.
StoredPatchPiece written(SlotRange slots, const StaticTemplatePatch& patch) {
  auto piece = write_stored_patch(slots, patch);
  REQUIRE_MESSAGE(piece.has_value(), piece.error().message);
  CHECK(piece->words.size() == template_patch_storage_words_range(slots, patch));
  return *std::move(piece);
}

// What applying the entries of `patch` inside `slots` must do to `record`.
std::vector<std::uint32_t> patched_by_model(std::vector<std::uint32_t> record, SlotRange slots,
                                            const StaticTemplatePatch& patch) {
  // Works from the entry list alone and shares no code with the reader, so a mistake in the
  // bitmaps or the packing shows up as a difference between the two results.
  for (const auto& entry : patch) {
    if (entry.slot < slots.start || entry.slot >= slots.end) continue;
    if (const auto* change = std::get_if<StaticTemplatePatchValue::Delta>(&entry.value.kind)) {
      // The delta is widened with its sign before it becomes unsigned: -1 turns into 0xFFFF'FFFF,
      // and adding that lowers the word by one modulo 2^32. Casting the i16 to an unsigned 16-bit
      // type instead would add 65535.
      record[entry.slot] += static_cast<std::uint32_t>(std::int32_t{change->delta});
    } else {
      const auto& word = std::get<StaticTemplatePatchValue::Word>(entry.value.kind).word;
      // std::get throws on a Symbol word, so the model takes only patches whose full words are
      // plain numbers.
      record[entry.slot] = std::get<StaticTemplateRecordWord::Value>(word.kind).value;
    }
  }
  return record;
}

}  // namespace

TEST_CASE("a stored piece lays out header, bitmaps, deltas and full words in that order") {
  // Segment [64, 256): slots 131 and 134 lie in the third slot group, so the
  // span is slots 128 to 159.
  const StoredPatchPiece piece = written({64, 256}, {delta(131, 4), value(134, 9)});
  // The slot bits count from the start of the span, not of the segment or the record: 131 - 128 =
  // 3 and 134 - 128 = 6.
  CHECK(piece.words == std::vector<std::uint32_t>{
                           128 | (31U << 16),          // first slot 128, 32 slots
                           (1U << 3) | (1U << 6),      // slots 131 and 134
                           0b10,                       // entry 0 a delta, entry 1 a full word
                           0x0004,                     // delta +4; the upper half unused
                           9,                          // the full word
                       });
  CHECK(piece.relocations.empty());

  // Deltas pack two to a word in entry order, negative ones in two's complement.
  const StoredPatchPiece packed = written({0, 40}, {delta(39, -1), delta(33, 2), delta(35, -32768)});
  // The entries are given out of order and stored by slot: 33, 35, 39. The group starting at 32 is
  // cut at slot 40, so the span has 8 slots and the header holds 7. Deltas 2 and -32768 share one
  // word as 0x8000'0002, and the lone -1 fills only the low half of the next, 0x0000'FFFF.
  CHECK(packed.words == std::vector<std::uint32_t>{32 | (7U << 16), (1U << 1) | (1U << 3) | (1U << 7), 0,
                                                   0x8000'0002, 0x0000'FFFF});
}

TEST_CASE("a segment without patched slots stores nothing and applies as no change") {
  const StaticTemplatePatch patch{delta(3, 1), value(70, 5)};
  // Slot 3 lies just below this segment and slot 70 beyond its end, so both entries are left out.
  // The next line does the same with a segment that has no slots at all.
  CHECK(written({4, 64}, patch).words.empty());
  CHECK(written({6, 6}, patch).words.empty());

  std::vector<std::uint32_t> record{1, 2, 3};
  REQUIRE(apply_stored_patch({}, record).has_value());
  CHECK(record == std::vector<std::uint32_t>{1, 2, 3});
}

TEST_CASE("written pieces take the counted words and apply as the entries say") {
  // Segments of every shape against patch lists of random entries, some
  // outside the segment, given in shuffled order.
  std::mt19937 random(770);
  // The bound must not be 0, since it is the divisor; the callers below add 1 where a range could
  // otherwise be empty.
  const auto below = [&random](std::uint32_t bound) { return static_cast<std::uint32_t>(random() % bound); };
  for (int round = 0; round < 300; ++round) {
    const std::size_t record_words = 1 + below(300);
    const std::size_t start = below(static_cast<std::uint32_t>(record_words));
    // The start is a valid slot and the end may equal the record's length, so the segment can be
    // empty, can reach the last slot, or can stop anywhere between.
    const SlotRange slots{start, start + below(static_cast<std::uint32_t>(record_words - start + 1))};
    std::vector<std::uint32_t> record(record_words);
    for (auto& word : record) word = static_cast<std::uint32_t>(random());

    StaticTemplatePatch patch;
    std::vector<bool> taken(record_words, false);
    const std::uint32_t entries = below(80);
    for (std::uint32_t i = 0; i < entries; ++i) {
      const auto slot = static_cast<std::uint16_t>(below(static_cast<std::uint32_t>(record_words)));
      // A slot drawn again is skipped, because the writer refuses two entries for one slot inside
      // the segment. The patch may therefore hold fewer than `entries` entries.
      if (taken[slot]) continue;
      taken[slot] = true;
      if (below(2) == 0) {
        // Going through an unsigned 16-bit value keeps the low 16 random bits, so deltas come from
        // the full range -32768 to 32767.
        patch.push_back(delta(slot, static_cast<std::int16_t>(static_cast<std::uint16_t>(random()))));
      } else {
        patch.push_back(value(slot, static_cast<std::uint32_t>(random())));
      }
    }
    std::shuffle(patch.begin(), patch.end(), random);

    CAPTURE(round);
    CAPTURE(slots);
    // The piece is written from the shuffled list, so the writer has to order the entries by slot
    // itself; entries outside the segment must change neither the piece nor the record.
    const StoredPatchPiece piece = written(slots, patch);
    std::vector<std::uint32_t> applied = record;
    const auto result = apply_stored_patch(piece.words, applied);
    REQUIRE_MESSAGE(result.has_value(), result.error().message);
    CHECK(applied == patched_by_model(record, slots, patch));
  }
}

TEST_CASE("symbol words are stored as relocations and resolved before applying") {
  const StaticTemplatePatch patch{symbol(2, "orbel_add_f16"), delta(5, 1), symbol(9, "orbel_gelu_c16_to_a8"),
                                  value(11, 7)};
  const StoredPatchPiece piece = written({0, 12}, patch);
  // Header, slot bitmap, kind bitmap, one delta word, then the full words of
  // slots 2, 9 and 11.
  REQUIRE(piece.words.size() == 7);
  // Three leading words and one delta word put the full words at positions 4, 5 and 6. Those of
  // slots 2 and 9 name symbols and hold 0 until resolved, while position 6 already holds the 7 of
  // slot 11 and needs no relocation.
  CHECK(piece.words[4] == 0);
  CHECK(piece.words[5] == 0);
  CHECK(piece.relocations == std::vector<StoredPatchRelocation>{{4, "orbel_add_f16"}, {5, "orbel_gelu_c16_to_a8"}});

  // The transparent comparator std::less<> lets find take a string_view directly, without building
  // a std::string for the lookup.
  const std::map<std::string, std::uint32_t, std::less<>> addresses{{"orbel_add_f16", 0x4C100},
                                                                    {"orbel_gelu_c16_to_a8", 0x4C200}};
  const SymbolAddressLookup lookup = [&addresses](std::string_view name) -> std::optional<std::uint32_t> {
    const auto found = addresses.find(name);
    if (found == addresses.end()) return std::nullopt;
    return found->second;
  };
  const auto resolved = resolve_stored_patch(piece, lookup);
  REQUIRE_MESSAGE(resolved.has_value(), resolved.error().message);

  std::vector<std::uint32_t> record(12, 100);
  REQUIRE(apply_stored_patch(*resolved, record).has_value());
  // With every slot starting at 100, the delta shows as 101 in slot 5, the three full words
  // replace their slots, and an entry applied to a wrong slot would be visible.
  CHECK(record == std::vector<std::uint32_t>{100, 100, 0x4C100, 100, 100, 101, 100, 100, 100, 0x4C200, 100, 7});

  const auto unknown = resolve_stored_patch(written({0, 4}, {symbol(1, "orbel_missing")}), lookup);
  REQUIRE_FALSE(unknown.has_value());
  CHECK(unknown.error().message == "stored patch symbol orbel_missing has no address");

  StoredPatchPiece stray = piece;
  // Position 7 is the first one past a piece of 7 words, so this tests the exact edge of the
  // bounds check. The symbol is a known one, which leaves the position as the only reason to fail.
  stray.relocations.push_back({7, "orbel_add_f16"});
  const auto outside = resolve_stored_patch(stray, lookup);
  REQUIRE_FALSE(outside.has_value());
  CHECK(outside.error().message == "stored patch relocation at word 7 lies outside a piece of 7 words");
}

TEST_CASE("a patch naming one slot twice cannot be stored") {
  // The two entries for slot 40 are of different kinds and not adjacent, so the duplicate has to
  // be found by slot number and not by comparing neighbours or whole entries.
  const StaticTemplatePatch patch{delta(40, 1), value(3, 2), value(40, 9)};
  const auto twice = write_stored_patch({0, 64}, patch);
  REQUIRE_FALSE(twice.has_value());
  CHECK(twice.error().message == "stored patch names slot 40 twice");
  // Outside the segment the repetition does not matter.
  CHECK(write_stored_patch({0, 32}, patch).has_value());
}

TEST_CASE("the reader refuses malformed pieces and leaves the record untouched") {
  // A well-formed piece over slots 32 to 39 of a 40-slot record: slots 33
  // and 35 by deltas, slot 39 by a full word.
  const std::vector<std::uint32_t> good = written({0, 40}, {delta(33, 2), delta(35, -3), value(39, 0xABC)}).words;
  // Pins the base piece the faults below are made from. 0x8A sets bits 1, 3 and 7 for slots 33, 35
  // and 39; kind bit 2 marks the third entry as a full word; and -3 is 0xFFFD in the upper half
  // beside the 2.
  REQUIRE(good == std::vector<std::uint32_t>{32 | (7U << 16), 0x8A, 0b100, 0xFFFD'0002, 0xABC});

  struct Case {
    std::string fault;
    std::vector<std::uint32_t> piece;
    std::size_t record_words;
    std::string message;
  };
  // Each call changes a fresh copy, so one faulty case does not carry over into another.
  const auto with = [&good](std::size_t index, std::uint32_t word) {
    auto piece = good;
    piece[index] = word;
    return piece;
  };
  auto too_long = good;
  too_long.push_back(0);
  // The expected numbers follow from the words. A header of 0xFFFF'FFFF means first slot 65535 and
  // 65536 slots, ending at 131071. Kind bits 0b111 make three full words and no delta, so 1 + 1 +
  // 1 + 0 + 3 = 6 words are called for. Slot bits 0x182 are bits 1, 7 and 8, but a span of 8 slots
  // ends at bit 7.
  const std::vector<Case> cases{
      {"span past the record", good, 39, "stored patch span [32, 40) ends past a record of 39 words"},
      {"span past the slot range", {0xFFFF'FFFF}, 40, "stored patch span [65535, 131071) ends past a record of 40 words"},
      {"header only", {good[0]}, 40, "stored patch of 1 words ends inside its bitmaps"},
      {"no kind bitmap", {good[0], good[1]}, 40, "stored patch of 2 words ends inside its bitmaps"},
      {"a word short", {good.begin(), good.end() - 1}, 40, "stored patch has 4 words where its bitmaps call for 5"},
      {"a word too many", too_long, 40, "stored patch has 6 words where its bitmaps call for 5"},
      {"kind bitmap of another entry mix", with(2, 0b111), 40, "stored patch has 5 words where its bitmaps call for 6"},
      {"empty slot bitmap", {good[0], 0}, 40, "stored patch changes no slot"},
      {"slot bit past the span", with(1, 0x182), 40, "stored patch sets unused bits in its slot bitmap, from bit 8 on"},
      {"kind bit past the entries", {good[0], 0x8A, 0b1100, 0xFFFD'0002, 0xABC, 0}, 40,
       "stored patch sets unused bits in its kind bitmap, from bit 3 on"},
      // An unused kind bit counted as a full word once made the count of
      // deltas wrap, passed the length check and read before the piece.
      {"unused kind bit of a one-entry piece", {0x0, 0x1, 0x3, 0x0, 0x0}, 1,
       "stored patch sets unused bits in its kind bitmap, from bit 1 on"},
      {"two unused kind bits of a one-entry piece", {0x0, 0x1, 0x7, 0x0, 0x0, 0x0}, 1,
       "stored patch sets unused bits in its kind bitmap, from bit 1 on"},
      {"every kind bit set", {0x0, 0x1, 0xFFFF'FFFF}, 1, "stored patch sets unused bits in its kind bitmap, from bit 1 on"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.fault);
    // A non-zero fill makes any early write visible, whether it adds a delta or stores a 0, so the
    // last check shows that a refused piece changed nothing.
    std::vector<std::uint32_t> record(c.record_words, 7);
    const auto applied = apply_stored_patch(c.piece, record);
    REQUIRE_FALSE(applied.has_value());
    CHECK(applied.error().message == c.message);
    CHECK(record == std::vector<std::uint32_t>(c.record_words, 7));
  }

  // A lone last delta must leave the upper half of its word clear.
  const std::vector<std::uint32_t> one_delta = written({0, 8}, {delta(2, 5)}).words;
  REQUIRE(one_delta.size() == 4);
  std::vector<std::uint32_t> record(8, 0);
  // The low half still holds the valid delta 5, so the set bit 16 is the only fault in the piece.
  CHECK(apply_stored_patch(std::vector<std::uint32_t>{one_delta[0], one_delta[1], one_delta[2], 0x0001'0005}, record)
            .error()
            .message == "stored patch sets unused bits in the upper half of its lone last delta");
  CHECK(record == std::vector<std::uint32_t>(8, 0));
}

TEST_CASE("deltas wrap modulo 2^32 like the record words they patch") {
  std::vector<std::uint32_t> record{0, 0xFFFF'FFFF};
  // Slot 0 goes from 0 to 0xFFFF'FFFF by adding -1, and slot 1 goes from 0xFFFF'FFFF to 0 by
  // adding 1, so the wrap is tested in both directions.
  REQUIRE(apply_stored_patch(written({0, 2}, {delta(0, -1), delta(1, 1)}).words, record).has_value());
  CHECK(record == std::vector<std::uint32_t>{0xFFFF'FFFF, 0});
}

namespace {

// Symbol addresses for the round trip: each name gets its own address.
struct SymbolTable {
  std::map<std::string, std::uint32_t, std::less<>> addresses;

  std::uint32_t address_of(const std::string& name) {
    // The size is read before the insertion, so the first name gets 0x4C000, the second 0x4C100
    // and so on. For a name already present, try_emplace keeps the stored address and the new one
    // is dropped.
    const auto [entry, added] = addresses.try_emplace(name, 0x4C000 + 0x100 * static_cast<std::uint32_t>(addresses.size()));
    return entry->second;
  }
  SymbolAddressLookup lookup() const {
    // The function holds a pointer to this table, not a copy of it, so the table must outlive it;
    // names added later are found as well.
    return [this](std::string_view name) -> std::optional<std::uint32_t> {
      const auto found = addresses.find(name);
      if (found == addresses.end()) return std::nullopt;
      return found->second;
    };
  }
};

// Turns a record into the plain words the buffer should hold. It also registers any new symbol in
// `symbols`, so it has to run over the rows before the pieces that name those symbols are
// resolved.
std::vector<std::uint32_t> resolved_record(const std::vector<StaticTemplateRecordWord>& row, SymbolTable& symbols) {
  std::vector<std::uint32_t> words;
  for (const auto& word : row) {
    if (const auto* number = std::get_if<StaticTemplateRecordWord::Value>(&word.kind)) {
      words.push_back(number->value);
    } else {
      words.push_back(symbols.address_of(std::get<StaticTemplateRecordWord::Symbol>(word.kind).name));
    }
  }
  return words;
}

StaticTemplateRecordWord number(std::uint32_t word) { return {StaticTemplateRecordWord::Value{word}}; }
StaticTemplateRecordWord named(std::string name) { return {StaticTemplateRecordWord::Symbol{std::move(name)}}; }

// What the round trips below have met, so that the fixtures provably cover
// the shapes the format must handle.
struct Coverage {
  bool delta = false;
  bool word = false;
  bool symbol = false;
  bool empty_segment = false;
  bool span_cut_at_segment_end = false;
  bool record_over_64_slots = false;
};

// Stores every later instance's patch in its four pieces, checks that each
// piece fills exactly the room the storage plan left for it, and applies the
// pieces in order to a buffer holding the first record.
void check_round_trip(const std::vector<std::vector<StaticTemplateRecordWord>>& rows, Coverage& coverage) {
  const auto storage = plan_template_storage(rows, 0x53002);
  REQUIRE_MESSAGE(storage.has_value(), storage.error().message);
  const std::size_t record_words = rows.front().size();
  const auto segments = template_patch_ranges(record_words, storage->record_split).in_order();
  coverage.record_over_64_slots |= record_words > 64;

  // Every symbol gets its address before any piece is resolved.
  SymbolTable symbols;
  std::vector<std::vector<std::uint32_t>> expected;
  for (const auto& row : rows) expected.push_back(resolved_record(row, symbols));
  std::vector<std::uint32_t> buffer = expected.front();
  // Starts at 1 because the buffer already holds record 0; patches[instance] then leads from row
  // instance - 1 to row instance.
  for (std::size_t instance = 1; instance < rows.size(); ++instance) {
    CAPTURE(instance);
    const StaticTemplatePatch& patch = storage->patches[instance];
    for (std::size_t segment = 0; segment < segments.size(); ++segment) {
      CAPTURE(segment);
      const StoredPatchPiece piece = written(segments[segment], patch);
      // The room up to the next piece, or to the cursor after the last one.
      const std::uint32_t next = segment + 1 < segments.size() ? storage->patch_addresses[instance][segment + 1]
                                 : instance + 1 < rows.size() ? storage->patch_addresses[instance + 1][0]
                                                              : storage->cursor;
      // Addresses count bytes and pieces count 32-bit words, hence the factor 4. Equality means
      // the pieces lie back to back: an empty piece takes no room and shares its address with what
      // follows.
      CHECK(next - storage->patch_addresses[instance][segment] == 4 * piece.words.size());

      const auto span = template_patch_group_span(segments[segment], patch);
      coverage.empty_segment |= segments[segment].length() == 0;
      // The group span is relative to the segment, so its end is compared with the segment's
      // length and not with its end slot. The remainder test leaves out spans that end on a full
      // group anyway: an end of 33 in a segment of 33 slots counts, an end of 64 in one of 64 does
      // not.
      coverage.span_cut_at_segment_end |= span && span->end == segments[segment].length() && span->end % 32 != 0;
      coverage.symbol |= !piece.relocations.empty();

      const auto words = resolve_stored_patch(piece, symbols.lookup());
      REQUIRE_MESSAGE(words.has_value(), words.error().message);
      const auto applied = apply_stored_patch(*words, buffer);
      REQUIRE_MESSAGE(applied.has_value(), applied.error().message);
    }
    for (const auto& entry : patch) {
      const bool is_delta = std::holds_alternative<StaticTemplatePatchValue::Delta>(entry.value.kind);
      coverage.delta |= is_delta;
      coverage.word |= !is_delta;
    }
    // Compared only after all four pieces are applied, since until then the buffer is a mix of two
    // instances. The buffer is not reset, so the next instance builds on it.
    CHECK(buffer == expected[instance]);
  }
}

// Instances that drift from the first one: mostly small steps (deltas), now
// and then a jump or a new kernel symbol (full words), many slots unchanged.
std::vector<std::vector<StaticTemplateRecordWord>> drifting_records(std::size_t instances, std::size_t record_words,
                                                                    std::uint32_t seed) {
  std::mt19937 random(seed);
  std::vector<std::vector<StaticTemplateRecordWord>> rows(instances);
  // Kept outside the row loop, so each row starts from the values of the one before and the rows
  // drift instead of being unrelated.
  std::vector<std::uint32_t> values(record_words);
  for (auto& value : values) value = static_cast<std::uint32_t>(random());
  for (auto& row : rows) {
    for (std::size_t slot = 0; slot < record_words; ++slot) {
      // Five of the eight outcomes leave the slot alone. A rise is at most 63, while a fall can
      // reach 39999, which is past the -32768 an i16 can hold, so both sides of that limit are
      // met.
      switch (random() % 8) {
        case 0: values[slot] += static_cast<std::uint32_t>(random() % 64); break;
        case 1: values[slot] -= static_cast<std::uint32_t>(random() % 40000); break;
        case 2: values[slot] = static_cast<std::uint32_t>(random()); break;
        default: break;
      }
      // Slots 5, 22, 39 and so on show a symbol about half the time. Their number keeps drifting
      // underneath, so a slot can change between symbol and number in either direction.
      row.push_back(slot % 17 == 5 && random() % 2 == 0 ? named(fmt::format("orbel_kernel_{}", random() % 3))
                                                        : number(values[slot]));
    }
  }
  return rows;
}

}  // namespace

TEST_CASE("stored pieces move the record buffer through every instance's record") {
  // doctest runs the test case anew for each subcase, so every subcase begins with cleared flags;
  // only the drifting records are varied enough to be held to all of them.
  Coverage coverage;
  SUBCASE("the documented six-word records") {
    check_round_trip({{number(0x78001238), number(3), number(0x52000), number(1), named("orbel_gemm_f16_accumulate"),
                       number(0x54000)},
                      {number(0), number(4), number(0x52020), number(0), named("orbel_add_f16"), number(0x5C000)}},
                     coverage);
  }
  // The third record equals the first, so its patch must undo the second one's changes, including
  // putting back the earlier symbol.
  SUBCASE("records that come back: A, B, A") {
    const std::vector<StaticTemplateRecordWord> a{number(10), number(0x52000), named("orbel_add_f16"), number(7)};
    const std::vector<StaticTemplateRecordWord> b{number(11), number(0x62000), named("orbel_gelu_c16_to_a8"),
                                                  number(7)};
    check_round_trip({a, b, a}, coverage);
  }
  // With no slots, every piece must be empty and take 0 bytes.
  SUBCASE("records without words") { check_round_trip({{}, {}, {}}, coverage); }
  SUBCASE("drifting records of many lengths") {
    // The lengths sit on and beside slot-group boundaries, such as 33 and 63 to 65, and the length
    // doubles as the seed, so a failing length can be rerun alone.
    for (const std::size_t record_words : std::vector<std::size_t>{1, 2, 5, 33, 63, 64, 65, 75, 150, 257, 1000}) {
      CAPTURE(record_words);
      check_round_trip(drifting_records(6, record_words, static_cast<std::uint32_t>(record_words)), coverage);
    }
    CHECK(coverage.delta);
    CHECK(coverage.word);
    CHECK(coverage.symbol);
    CHECK(coverage.empty_segment);
    CHECK(coverage.span_cut_at_segment_end);
    CHECK(coverage.record_over_64_slots);
  }
}
