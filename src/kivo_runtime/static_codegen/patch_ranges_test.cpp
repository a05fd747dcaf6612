/*
 * Checks how a template patch is cut into slot ranges and how many words storing each range takes,
 * with tables of inputs and hand-computed results. The first cases cover the cut of one range and
 * then the four segments of a record. The later ones feed such segments, together with a patch, to
 * the span and word-count functions, and the last case checks the printed forms.
 */
#include "kivo_runtime/static_codegen/patch_ranges.hpp"

#include <doctest/doctest.h>

using namespace kivo_runtime::static_codegen;

namespace {

using W = StaticTemplateRecordWord;
using P = StaticTemplatePatchValue;

StaticTemplatePatchEntry delta(std::uint16_t slot, std::int16_t amount) { return {slot, P{P::Delta{amount}}}; }
// Builds only the plain-number form of a word. A symbol entry has to be spelled out, as slot 4 of
// SIX_WORD_PATCH does.
StaticTemplatePatchEntry word(std::uint16_t slot, std::uint32_t value) {
  return {slot, P{P::Word{W{W::Value{value}}}}};
}

// The patch between the two six-word records of the storage example: slot 0
// takes a new word, slots 1 to 3 change by deltas, slots 4 and 5 take new words.
const StaticTemplatePatch SIX_WORD_PATCH = {
    word(0, 0),
    delta(1, 1),
    delta(2, 32),
    delta(3, -1),
    {4, P{P::Word{W{W::Symbol{"orbel_add_f16"}}}}},
    word(5, 0x5C000),
};

}  // namespace

TEST_CASE("halves cut at a slot-group boundary with at least half the slots first") {
  struct Case {
    SlotRange range;
    SlotRangeHalves expected;
  };
  // The first half is the integer half of the length, rounded up to a multiple of 32 and clamped
  // to the range. Length 65 gives 32, which stays 32; length 66 gives 33, which becomes 64. The
  // cut counts from the start of the range, so {40, 100} cuts at 72, not at 64.
  const Case cases[] = {
      {{0, 0}, {{0, 0}, {0, 0}}},
      {{0, 1}, {{0, 0}, {0, 1}}},
      {{0, 10}, {{0, 10}, {10, 10}}},
      {{0, 64}, {{0, 32}, {32, 64}}},
      {{0, 65}, {{0, 32}, {32, 65}}},
      {{0, 66}, {{0, 64}, {64, 66}}},
      {{0, 100}, {{0, 64}, {64, 100}}},
      {{40, 100}, {{40, 72}, {72, 100}}},
      {{7, 3}, {{7, 7}, {7, 3}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.range);
    const SlotRangeHalves result = halves(test.range);
    CHECK(result.first == test.expected.first);
    CHECK(result.second == test.expected.second);
  }
}

TEST_CASE("template_patch_ranges halves the primary and the secondary part") {
  struct Case {
    std::size_t record_words;
    std::size_t split;
    TemplatePatchSegments expected;
  };
  // The split divides the record before either part is halved. With 100 words split at 40, the
  // primary part {0, 40} cuts at 32 and the secondary part {40, 100} at 72. A part too short to
  // cut leaves its second half empty.
  const Case cases[] = {
      {100, 40, {{0, 32}, {32, 40}, {40, 72}, {72, 100}}},
      {100, 0, {{0, 0}, {0, 0}, {0, 64}, {64, 100}}},
      {6, 3, {{0, 3}, {3, 3}, {3, 6}, {6, 6}}},
      {0, 0, {{0, 0}, {0, 0}, {0, 0}, {0, 0}}},
  };
  for (const auto& test : cases) {
    CAPTURE(test.record_words);
    CAPTURE(test.split);
    CHECK(template_patch_ranges(test.record_words, test.split) == test.expected);
  }
  CHECK(template_patch_ranges(100, 40).in_order() ==
        std::array<SlotRange, 4>{SlotRange{0, 32}, {32, 40}, {40, 72}, {72, 100}});
}

TEST_CASE("the group span covers the patched slot groups of a segment and omits empty ones at its ends") {
  struct Case {
    const char* name;
    SlotRange slots;
    StaticTemplatePatch patch;
    std::optional<SlotRange> span;
    std::size_t words;
  };
  // Spans are relative to the segment start: slot 131 in {64, 256} is offset 67, so its group is
  // {64, 96}. Its 5 words are one fixed word, one bitmap word, one kind word, one word for the
  // single delta and one for the new value.
  const Case cases[] = {
      {"one group in the middle", {64, 256}, {delta(131, 4), word(134, 9)}, SlotRange{64, 96}, 5},
      {"no patched slot", {64, 256}, {}, std::nullopt, 0},
      {"entries outside count for nothing", {64, 256}, {delta(63, 1), word(256, 2)}, std::nullopt, 0},
      {"outside entries beside an inside one", {64, 256}, {delta(63, 1), delta(70, 2), word(256, 2)},
       SlotRange{0, 32}, 4},
      {"the last group is cut short", {0, 40}, {delta(39, 1)}, SlotRange{32, 40}, 4},
      {"three deltas in one group", {0, 32}, {delta(0, 1), delta(5, 2), delta(31, 3)}, SlotRange{0, 32}, 5},
      {"empty groups between patched ones stay", {0, 128}, {word(3, 1), delta(100, 1)}, SlotRange{0, 128}, 8},
      {"order of entries does not matter", {0, 128}, {delta(100, 1), word(3, 1)}, SlotRange{0, 128}, 8},
  };
  for (const auto& test : cases) {
    CAPTURE(test.name);
    CHECK(template_patch_group_span(test.slots, test.patch) == test.span);
    CHECK(template_patch_storage_words_range(test.slots, test.patch) == test.words);
  }
}

TEST_CASE("stored patch words grow by one bitmap word per 32 entries and one word per two deltas") {
  StaticTemplatePatch patch;
  for (std::uint16_t slot = 0; slot < 33; ++slot) patch.push_back(delta(slot, 1));
  // span [0, 64): 2 bitmap words; 33 entries: 2 kind words; 33 deltas: 17 words.
  CHECK(template_patch_storage_words_range({0, 64}, patch) == 1 + 2 + 2 + 17);
  // Slot 40 lies in a group already covered and 34 entries still fit 2 kind words, so only the
  // value word is added.
  patch.push_back(word(40, 7));
  CHECK(template_patch_storage_words_range({0, 64}, patch) == 1 + 2 + 2 + 17 + 1);
}

TEST_CASE("the six-word record patch takes 5, 0, 6 and 0 words in its four segments") {
  const auto segments = template_patch_ranges(6, 3).in_order();
  // Slots 0 to 2 hold one word and two deltas that share a word: 1 + 1 + 1 + 1 + 1. Slots 3 to 5
  // hold one delta and two words: 1 + 1 + 1 + 1 + 2. The second half of each part has no slots and
  // takes nothing.
  const std::size_t expected[] = {5, 0, 6, 0};
  for (std::size_t segment = 0; segment < segments.size(); ++segment) {
    CAPTURE(segment);
    CHECK(template_patch_storage_words_range(segments[segment], SIX_WORD_PATCH) == expected[segment]);
  }
}

TEST_CASE("patch values and entries print a debug form") {
  CHECK(fmt::format("{}", delta(3, -1)) == "(3, Delta(-1))");
  CHECK(fmt::format("{}", SIX_WORD_PATCH[4].value) == "Word(Symbol(\"orbel_add_f16\"))");
  CHECK(fmt::format("{}", word(0, 0).value) == "Word(Value(0))");
}
