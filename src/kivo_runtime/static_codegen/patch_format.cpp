/*
 * Packs the patch entries of one slot range into a compact run of words and applies such a run to
 * a record. A piece holds a header, a bitmap of changed slots, a bitmap of entry kinds, 16-bit
 * deltas packed in pairs, and last the full words. `write_stored_patch` leaves symbol words as
 * zeros with relocations, `resolve_stored_patch` fills in their addresses, and
 * `apply_stored_patch` parses the result before changing the record. Writer and reader must agree
 * on the order of parts and on ascending slot order, as entries carry no slot numbers of their
 * own. An empty piece means no change.
 */
#include "kivo_runtime/static_codegen/patch_format.hpp"

#include <algorithm>
#include <bit>
#include <utility>
#include <variant>

#include "kivo/checked.hpp"

namespace kivo_runtime::static_codegen {

namespace {

constexpr std::size_t BITS_PER_WORD = 32;

// Rounds up: 32 bits take one word, 33 take two, and 0 take none.
constexpr std::size_t words_for_bits(std::size_t bits) noexcept { return (bits + BITS_PER_WORD - 1) / BITS_PER_WORD; }

// Two deltas share a word, so three deltas take two words.
constexpr std::size_t words_for_deltas(std::size_t deltas) noexcept { return (deltas + 1) / 2; }

// Bits count from the lowest bit of the first word: bit 37 is bit 5 of word 1.
void set_bit(std::span<std::uint32_t> bitmap, std::size_t bit) noexcept {
  bitmap[bit / BITS_PER_WORD] |= std::uint32_t{1} << (bit % BITS_PER_WORD);
}

bool bit_is_set(std::span<const std::uint32_t> bitmap, std::size_t bit) noexcept {
  return ((bitmap[bit / BITS_PER_WORD] >> (bit % BITS_PER_WORD)) & 1U) != 0;
}

std::size_t count_bits(std::span<const std::uint32_t> bitmap) noexcept {
  std::size_t count = 0;
  for (const std::uint32_t word : bitmap) count += static_cast<std::size_t>(std::popcount(word));
  return count;
}

/// Whether the bits of `bitmap` from `used` on are all clear.
bool unused_bits_clear(std::span<const std::uint32_t> bitmap, std::size_t used) noexcept {
  // Expects a bitmap of exactly `words_for_bits(used)` words, so unused bits can only be in the
  // last one.
  if (bitmap.empty()) return true;
  // For 37 used bits in two words this gives 5, so the last word is checked from bit 5 up.
  const std::size_t used_in_last = used - (bitmap.size() - 1) * BITS_PER_WORD;
  // A full last word has no unused bits, and shifting a 32-bit value by 32 would be undefined.
  if (used_in_last == BITS_PER_WORD) return true;
  return (bitmap.back() >> used_in_last) == 0;
}

bool is_delta(const StaticTemplatePatchEntry& entry) noexcept {
  return std::holds_alternative<StaticTemplatePatchValue::Delta>(entry.value.kind);
}

/// The parts of a stored piece, each a view of its words.
struct PieceParts {
  std::size_t first_slot = 0;
  std::size_t span_length = 0;
  // One bit for each slot of the span, set where the slot changes.
  std::span<const std::uint32_t> slot_bitmap;
  // One bit for each changed slot, not for each slot of the span; a set bit means a full word, a
  // clear one a delta.
  std::span<const std::uint32_t> kind_bitmap;
  std::span<const std::uint32_t> deltas;
  std::span<const std::uint32_t> full_words;
  std::size_t changed = 0;
  // The number of changed slots that hold a delta; the other changed slots hold full words.
  std::size_t narrow = 0;
};

/// Cuts a non-empty piece into its parts and checks that they fit together
/// and fit into a record of `record_words` slots.
kivo::Result<PieceParts> parse_piece(std::span<const std::uint32_t> piece, std::size_t record_words) {
  PieceParts parts;
  const std::uint32_t header = piece.front();
  parts.first_slot = header & 0xFFFFU;
  // The upper half stores the length minus one, so 0 means one slot and 0xFFFF means 65536.
  parts.span_length = std::size_t{header >> 16} + 1;
  const std::size_t span_end = parts.first_slot + parts.span_length;
  // Together with the check for unused bitmap bits, this keeps each slot the bitmap can name
  // inside the record.
  if (span_end > record_words) {
    return kivo::fail("stored patch span [{}, {}) ends past a record of {} words", parts.first_slot, span_end,
                      record_words);
  }

  const std::size_t slot_bitmap_words = words_for_bits(parts.span_length);
  // Must come before `subspan`, which is undefined when asked for more words than the piece has.
  if (piece.size() < 1 + slot_bitmap_words) {
    return kivo::fail("stored patch of {} words ends inside its bitmaps", piece.size());
  }
  // Every bit of a bitmap is checked before its bits are counted: a count
  // taken over unused bits would call for entries the piece does not hold.
  parts.slot_bitmap = piece.subspan(1, slot_bitmap_words);
  if (!unused_bits_clear(parts.slot_bitmap, parts.span_length)) {
    return kivo::fail("stored patch sets unused bits in its slot bitmap, from bit {} on", parts.span_length);
  }
  parts.changed = count_bits(parts.slot_bitmap);
  // A patch without changes is stored as an empty piece, so a header with no set slot is rejected.
  if (parts.changed == 0) return kivo::fail("stored patch changes no slot");

  // The size of this bitmap depends on the count of set slot bits, so the parts can only be cut in
  // order.
  const std::size_t kind_bitmap_words = words_for_bits(parts.changed);
  if (piece.size() < 1 + slot_bitmap_words + kind_bitmap_words) {
    return kivo::fail("stored patch of {} words ends inside its bitmaps", piece.size());
  }
  parts.kind_bitmap = piece.subspan(1 + slot_bitmap_words, kind_bitmap_words);
  if (!unused_bits_clear(parts.kind_bitmap, parts.changed)) {
    return kivo::fail("stored patch sets unused bits in its kind bitmap, from bit {} on", parts.changed);
  }
  // At most `changed` bits are set now, so the count of deltas cannot wrap.
  const std::size_t wide = count_bits(parts.kind_bitmap);
  parts.narrow = parts.changed - wide;

  const std::size_t delta_words = words_for_deltas(parts.narrow);
  const std::size_t expected = 1 + slot_bitmap_words + kind_bitmap_words + delta_words + wide;
  // The size must match exactly, so both missing and trailing words fail, and the reads in
  // `apply_stored_patch` stay within `deltas` and `full_words`.
  if (piece.size() != expected) {
    return kivo::fail("stored patch has {} words where its bitmaps call for {}", piece.size(), expected);
  }
  parts.deltas = piece.subspan(1 + slot_bitmap_words + kind_bitmap_words, delta_words);
  parts.full_words = piece.subspan(expected - wide);

  // An odd count leaves the upper half of the last delta word unused, and the writer leaves it
  // zero. The odd count also ensures that `deltas` is not empty here.
  if (parts.narrow % 2 == 1 && (parts.deltas.back() >> 16) != 0) {
    return kivo::fail("stored patch sets unused bits in the upper half of its lone last delta");
  }
  return parts;
}

}  // namespace

kivo::Result<StoredPatchPiece> write_stored_patch(SlotRange slots, std::span<const StaticTemplatePatchEntry> patch) {
  StoredPatchPiece piece;
  const auto span = template_patch_group_span(slots, patch);
  if (!span) return piece;

  // The entries of this segment in slot order: the order of both bitmaps.
  std::vector<const StaticTemplatePatchEntry*> entries;
  for (const auto& entry : patch) {
    if (entry.slot >= slots.start && entry.slot < slots.end) entries.push_back(&entry);
  }
  // Sorting puts entries for the same slot next to each other, which the duplicate search below
  // relies on.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const auto* left, const auto* right) { return left->slot < right->slot; });
  const auto twice = std::adjacent_find(entries.begin(), entries.end(),
                                        [](const auto* left, const auto* right) { return left->slot == right->slot; });
  if (twice != entries.end()) return kivo::fail("stored patch names slot {} twice", (*twice)->slot);

  // Patch slots are u16, so the span starts at a u16 slot and holds at most
  // 65536 slots: both header fields fit 16 bits.
  const std::size_t first_slot = slots.start + span->start;
  // `span->start` counts from `slots.start`, which is why the line above adds it to get a slot of
  // the record.
  const std::size_t span_length = span->length();
  KIVO_TRY(const std::uint32_t header_slot, kivo::narrow<std::uint16_t>(first_slot));
  KIVO_TRY(const std::uint32_t header_length, kivo::narrow<std::uint16_t>(span_length - 1));

  const std::size_t changed = entries.size();
  const auto narrow = static_cast<std::size_t>(std::count_if(entries.begin(), entries.end(),
                                                             [](const auto* entry) { return is_delta(*entry); }));
  const std::size_t slot_bitmap_words = words_for_bits(span_length);
  const std::size_t kind_bitmap_words = words_for_bits(changed);
  const std::size_t delta_words = words_for_deltas(narrow);
  // For a span from slot 10 to 45 with deltas at 10 and 45 and a word at 12, the 36 slots take 2
  // bitmap words, the kinds 1 and the deltas 1, so full words start at index 5 and the piece has 6
  // words.
  const std::size_t full_words_start = 1 + slot_bitmap_words + kind_bitmap_words + delta_words;

  // Sized in full up front: the part views below must outlive every write.
  piece.words.assign(full_words_start + (changed - narrow), 0);
  piece.words[0] = header_slot | (header_length << 16);
  const std::span<std::uint32_t> words(piece.words);
  const auto slot_bitmap = words.subspan(1, slot_bitmap_words);
  const auto kind_bitmap = words.subspan(1 + slot_bitmap_words, kind_bitmap_words);
  const auto deltas = words.subspan(1 + slot_bitmap_words + kind_bitmap_words, delta_words);

  std::size_t delta_index = 0;
  std::size_t full_index = full_words_start;
  // In the example above this sets slot bits 0, 2 and 35, and kind bit 1 alone.
  for (std::size_t index = 0; index < changed; ++index) {
    const StaticTemplatePatchEntry& entry = *entries[index];
    set_bit(slot_bitmap, entry.slot - first_slot);
    if (const auto* delta = std::get_if<StaticTemplatePatchValue::Delta>(&entry.value.kind)) {
      // Going through 16 bits first keeps a negative delta in its half: -1 becomes 0x0000FFFF,
      // where direct widening would set the neighbour's bits too.
      const auto bits = static_cast<std::uint32_t>(static_cast<std::uint16_t>(delta->delta));
      // Even deltas go in the lower half and odd ones in the upper; OR is enough because the words
      // start at zero.
      deltas[delta_index / 2] |= bits << (16 * (delta_index % 2));
      ++delta_index;
      continue;
    }
    // Indexed by the entry's place in slot order, not by its slot, as the reader counts entries
    // the same way.
    set_bit(kind_bitmap, index);
    const auto& word = std::get<StaticTemplatePatchValue::Word>(entry.value.kind).word;
    if (const auto* value = std::get_if<StaticTemplateRecordWord::Value>(&word.kind)) {
      words[full_index] = value->value;
    } else {
      // The word itself stays 0 until `resolve_stored_patch` overwrites it; the relocation records
      // its index within the whole piece.
      piece.relocations.push_back(StoredPatchRelocation{
          .word = full_index, .symbol = std::get<StaticTemplateRecordWord::Symbol>(word.kind).name});
    }
    ++full_index;
  }
  return piece;
}

kivo::Result<std::vector<std::uint32_t>> resolve_stored_patch(const StoredPatchPiece& piece,
                                                              const SymbolAddressLookup& lookup) {
  // Works on a copy, so the same piece can be resolved again with another lookup.
  std::vector<std::uint32_t> words = piece.words;
  for (const auto& relocation : piece.relocations) {
    if (relocation.word >= words.size()) {
      return kivo::fail("stored patch relocation at word {} lies outside a piece of {} words", relocation.word,
                        words.size());
    }
    const auto address = lookup(relocation.symbol);
    if (!address) return kivo::fail("stored patch symbol {} has no address", relocation.symbol);
    // The address replaces the word and is not added to it.
    words[relocation.word] = *address;
  }
  return words;
}

kivo::Result<void> apply_stored_patch(std::span<const std::uint32_t> piece, std::span<std::uint32_t> record) {
  if (piece.empty()) return {};
  // All checks finish before the first write, so a rejected piece leaves the record unchanged.
  KIVO_TRY(const PieceParts parts, parse_piece(piece, record.size()));

  // `entry` counts changed slots of both kinds and indexes the kind bitmap, while the two counters
  // below advance only for their own kind.
  std::size_t entry = 0;
  std::size_t delta_index = 0;
  std::size_t full_index = 0;
  for (std::size_t word = 0; word < parts.slot_bitmap.size(); ++word) {
    // Clearing the lowest set bit each time visits slots in ascending order, the order in which
    // the writer stored the entries: 0b1010 yields bit 1, then bit 3.
    for (std::uint32_t bits = parts.slot_bitmap[word]; bits != 0; bits &= bits - 1) {
      const std::size_t slot = parts.first_slot + word * BITS_PER_WORD + static_cast<std::size_t>(std::countr_zero(bits));
      if (bit_is_set(parts.kind_bitmap, entry)) {
        // A full word replaces the slot, so applying it again changes nothing, whereas a delta is
        // added each time the piece is applied.
        record[slot] = parts.full_words[full_index++];
      } else {
        // Delta 3 sits in the upper half of word 1. The cast drops the other delta's bits when the
        // lower half is read.
        const auto delta = static_cast<std::uint16_t>(parts.deltas[delta_index / 2] >> (16 * (delta_index % 2)));
        // Sign-extend the i16 and add modulo 2^32.
        record[slot] += static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<std::int16_t>(delta)));
        ++delta_index;
      }
      ++entry;
    }
  }
  return {};
}

}  // namespace kivo_runtime::static_codegen
