/*
 * Lays out one record buffer and the patches that move it from instance to instance, advancing a
 * single byte cursor through tile memory. plan_template_storage first computes the patches, each
 * against the previous row, since their contents decide how much room the pieces need. It then
 * places the primary part, the secondary part and four pieces per instance, in that order. Any
 * failed narrowing or address overflow ends the planning at once with an error.
 */
#include "kivo_runtime/static_codegen/record_storage.hpp"

#include <algorithm>
#include <limits>
#include <string>

#include "kivo/checked.hpp"

namespace kivo_runtime::static_codegen {
namespace {

using Word = StaticTemplateRecordWord;

// Both the alignment and the size unit, so a cursor once rounded stays a multiple of 4.
constexpr std::uint32_t WORD_BYTES = 4;
constexpr std::string_view PATCH_SIZE_OVERFLOW = "static template patch size overflow";
constexpr std::string_view PATCH_ADDRESS_OVERFLOW = "static template patch address overflow";

kivo::Result<std::uint32_t> align_cursor(std::uint32_t cursor) {
  if (const auto aligned = kivo::try_align_up(cursor, WORD_BYTES)) return *aligned;
  return kivo::fail_with(std::string(RECORD_ADDRESS_OVERFLOW));
}

// Returns the cursor past `words` record words from `start`.
kivo::Result<std::uint32_t> past_record_words(std::uint32_t start, std::uint64_t words) {
  // Added in 64 bits so that a sum past the 32-bit range is seen instead of wrapping.
  const std::uint64_t end = std::uint64_t{start} + WORD_BYTES * words;
  // An end of exactly 2^32 also fails, because the cursor past the words must itself fit:
  // 0xFFFFFFF8 plus two words is refused.
  if (end > std::numeric_limits<std::uint32_t>::max()) return kivo::fail_with(std::string(RECORD_ADDRESS_OVERFLOW));
  return static_cast<std::uint32_t>(end);
}

// Subtracts in signed 64 bits, so 0 to 0xFFFFFFFF counts as 4294967295 and becomes a full word,
// not a delta of -1. A symbol on either side also needs the full word.
StaticTemplatePatchValue patch_value(const Word& old_word, const Word& new_word) {
  const auto* old_value = std::get_if<Word::Value>(&old_word.kind);
  const auto* new_value = std::get_if<Word::Value>(&new_word.kind);
  if (old_value != nullptr && new_value != nullptr) {
    const std::int64_t delta = std::int64_t{new_value->value} - std::int64_t{old_value->value};
    if (const auto narrow_delta = kivo::try_narrow<std::int16_t>(delta)) {
      return StaticTemplatePatchValue{StaticTemplatePatchValue::Delta{*narrow_delta}};
    }
  }
  return StaticTemplatePatchValue{StaticTemplatePatchValue::Word{new_word}};
}

}  // namespace

kivo::Result<StaticTemplatePatch> template_record_patch(std::span<const StaticTemplateRecordWord> old_record,
                                                        std::span<const StaticTemplateRecordWord> new_record) {
  StaticTemplatePatch patch;
  const std::size_t words = std::min(old_record.size(), new_record.size());
  for (std::size_t slot = 0; slot < words; ++slot) {
    if (old_record[slot] == new_record[slot]) continue;
    // Narrowed only for slots that differ, so an unchanged slot past 65535 does no harm.
    KIVO_TRY(const std::uint16_t patched_slot, kivo::narrow<std::uint16_t>(slot));
    patch.push_back(StaticTemplatePatchEntry{patched_slot, patch_value(old_record[slot], new_record[slot])});
  }
  return patch;
}

kivo::Result<TemplateStorage> plan_template_storage(std::span<const std::vector<StaticTemplateRecordWord>> rows,
                                                    std::uint32_t cursor) {
  const std::size_t record_words = rows.empty() ? 0 : rows.front().size();
  if (std::any_of(rows.begin(), rows.end(), [record_words](const auto& row) { return row.size() != record_words; })) {
    return kivo::fail("internal error: entered unreachable code: template records differ in length");
  }

  TemplateStorage storage;
  // Five words split into 3 and 2. The largest record that passes has 131070 words, split at
  // 65535.
  KIVO_TRY(storage.record_split, kivo::narrow<std::uint16_t>(record_words / 2 + record_words % 2));

  storage.patches.reserve(rows.size());
  for (std::size_t instance = 0; instance < rows.size(); ++instance) {
    if (instance == 0) {
      // Keeps patches indexed by instance.
      storage.patches.emplace_back();
      continue;
    }
    KIVO_TRY(auto patch, template_record_patch(rows[instance - 1], rows[instance]));
    storage.patches.push_back(std::move(patch));
  }

  KIVO_TRY(storage.primary_address, align_cursor(cursor));
  KIVO_TRY(cursor, past_record_words(storage.primary_address, storage.record_split));
  KIVO_TRY(storage.secondary_address, align_cursor(cursor));
  KIVO_TRY(const std::uint32_t secondary_words, kivo::narrow<std::uint32_t>(record_words - storage.record_split));
  KIVO_TRY(cursor, past_record_words(storage.secondary_address, secondary_words));

  // Depends only on the record's length and split, so one set of segments serves all instances.
  const auto segments = template_patch_ranges(record_words, storage.record_split).in_order();
  storage.patch_addresses.reserve(rows.size());
  for (const auto& patch : storage.patches) {
    PatchPieceAddresses addresses{};
    for (std::size_t segment = 0; segment < segments.size(); ++segment) {
      // A piece without words leaves the cursor alone, so the next piece gets the same address.
      KIVO_TRY(addresses[segment], align_cursor(cursor));
      KIVO_TRY(const std::uint32_t words,
               kivo::narrow<std::uint32_t>(template_patch_storage_words_range(segments[segment], patch)));
      KIVO_TRY(const std::uint32_t size, kivo::checked_multiply(WORD_BYTES, words, PATCH_SIZE_OVERFLOW));
      KIVO_TRY(cursor, kivo::checked_add(addresses[segment], size, PATCH_ADDRESS_OVERFLOW));
    }
    storage.patch_addresses.push_back(addresses);
  }
  storage.cursor = cursor;
  return storage;
}

}  // namespace kivo_runtime::static_codegen
