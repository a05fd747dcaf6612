// The stored form of one instance's patch for one patch segment: the words
// the running code reads to turn the previous instance's record into the next
// one's. A writer encodes a patch list into exactly the counted words, and a
// reader applies stored words to a record buffer, so both sides of the format
// live, and are tested, together.
//
// Layout of a stored piece (all words 32-bit; bit 0 is the least significant):
//
//   word 0            header: bits 0-15 the first record slot of the span
//                     (an absolute slot number, so a piece is self-describing),
//                     bits 16-31 the span's length in slots minus 1
//   next ceil(L/32)   slot bitmap, one bit per slot of the span (L slots):
//                     bit b of bitmap word k is set when span slot 32k + b is
//                     patched; unused high bits of the last word are 0
//   next ceil(C/32)   kind bitmap, one bit per entry (C entries) in ascending
//                     slot order: bit j of word k is set when entry 32k + j is
//                     a full word, clear when it is a delta; unused bits are 0
//   next ceil(N/2)    deltas (N of them) in entry order, two per word: the
//                     even-numbered delta in bits 0-15, the odd one in bits
//                     16-31, each a two's-complement i16; a lone last delta
//                     leaves bits 16-31 of its word 0
//   last W words      the full words (W of them), in entry order
//
// The span is the group span of the segment: whole 32-slot groups from the
// group of the lowest patched slot to the group of the highest, cut short at
// the segment's end. A segment without patched slots stores no word at all.
//
// Symbols. A full word that names a symbol has no value before the program is
// linked. The writer stores 0 in its place and lists a relocation naming the
// word's position in the piece and the symbol; whoever knows the symbols'
// addresses fills them in (resolve_stored_patch does so from a lookup), and
// the reader works on the resolved 32-bit words only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_runtime/static_codegen/patch_ranges.hpp"

namespace kivo_runtime::static_codegen {

/// A word of a stored piece that must receive the address of `symbol`.
struct StoredPatchRelocation {
  /// Position of the word in the piece's `words`.
  std::size_t word = 0;
  std::string symbol;

  friend bool operator==(const StoredPatchRelocation&, const StoredPatchRelocation&) = default;
};

/// One stored patch piece as written: its words, with 0 in every word that
/// names a symbol, and the relocations that fill those words in.
struct StoredPatchPiece {
  std::vector<std::uint32_t> words;
  /// In ascending word order, one per full word that names a symbol.
  std::vector<StoredPatchRelocation> relocations;

  friend bool operator==(const StoredPatchPiece&, const StoredPatchPiece&) = default;
};

/// Returns the stored piece of the entries of `patch` that lie inside
/// `slots`, exactly template_patch_storage_words_range(slots, patch) words
/// long (no word when no entry lies inside); entries may come in any order.
/// Fails with "stored patch names slot {} twice" when two entries inside
/// `slots` name the same slot.
[[nodiscard]] kivo::Result<StoredPatchPiece> write_stored_patch(SlotRange slots,
                                                                std::span<const StaticTemplatePatchEntry> patch);

/// Gives the 32-bit address of a symbol, or nothing when it has none.
using SymbolAddressLookup = std::function<std::optional<std::uint32_t>(std::string_view symbol)>;

/// Returns the words of `piece` with every relocated word set to its symbol's
/// address from `lookup`. Fails with "stored patch symbol {} has no address"
/// when `lookup` gives nothing for a symbol, and with "stored patch relocation
/// at word {} lies outside a piece of {} words" for a relocation that names no
/// word of the piece.
[[nodiscard]] kivo::Result<std::vector<std::uint32_t>> resolve_stored_patch(const StoredPatchPiece& piece,
                                                                            const SymbolAddressLookup& lookup);

/// Applies the resolved stored piece `piece` to `record`, the record buffer
/// with one word per slot: patched slots take their full word or add their
/// delta (modulo 2^32). An empty piece changes nothing. Checks the whole piece
/// before changing any word, and fails, leaving `record` as it was, with
/// "stored patch span [{}, {}) ends past a record of {} words" when the span
/// does, "stored patch of {} words ends inside its bitmaps"
/// when the piece is too short to hold them, "stored patch has {} words where
/// its bitmaps call for {}" when its length does not match them, "stored
/// patch changes no slot" for an empty slot bitmap, and a message starting
/// "stored patch sets unused bits" and naming the part (slot bitmap, kind
/// bitmap, lone last delta) when a bitmap or the last delta word has bits set
/// beyond its entries. Each bitmap is checked in full before its bits are
/// counted.
[[nodiscard]] kivo::Result<void> apply_stored_patch(std::span<const std::uint32_t> piece,
                                                    std::span<std::uint32_t> record);

}  // namespace kivo_runtime::static_codegen
