// Stored patches between consecutive template records: the patch entry types,
// the cut of a record into four separately stored patch segments, and the
// number of words a stored patch of one segment takes.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <iosfwd>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_runtime/static_codegen/template_records.hpp"

namespace kivo_runtime::static_codegen {

/// The new content of one patched record slot.
struct StaticTemplatePatchValue {
  /// The slot's `Value` word changes by `delta`: new = old + delta (a narrow entry).
  struct Delta {
    std::int16_t delta = 0;

    friend bool operator==(const Delta&, const Delta&) = default;
  };
  /// The slot takes `word` (a wide entry).
  struct Word {
    StaticTemplateRecordWord word;

    friend bool operator==(const Word&, const Word&) = default;
  };

  // Initialised here, not left to the variant: the nested alternatives are
  // incomplete where the member is declared, which would delete the default
  // constructor.
  std::variant<Delta, Word> kind = Delta{};

  friend bool operator==(const StaticTemplatePatchValue&, const StaticTemplatePatchValue&) = default;
};

/// One patched slot and its new content.
struct StaticTemplatePatchEntry {
  std::uint16_t slot = 0;
  StaticTemplatePatchValue value;

  friend bool operator==(const StaticTemplatePatchEntry&, const StaticTemplatePatchEntry&) = default;
};

/// The patch that turns one instance's record into the next one's: at most
/// one entry per slot, in ascending slot order.
using StaticTemplatePatch = std::vector<StaticTemplatePatchEntry>;

/// A half-open range [start, end) of record slots; empty when start >= end.
struct SlotRange {
  std::size_t start = 0;
  std::size_t end = 0;

  /// Returns end - start, or 0 when the range is empty.
  [[nodiscard]] constexpr std::size_t length() const noexcept { return end > start ? end - start : 0; }

  friend bool operator==(const SlotRange&, const SlotRange&) = default;
};

/// Slots per slot group: the unit in which segments are cut and spans are taken.
inline constexpr std::size_t PATCH_SLOT_GROUP = 32;

/// The two parts of a slot range cut at a slot-group boundary.
struct SlotRangeHalves {
  SlotRange first;
  SlotRange second;

  friend bool operator==(const SlotRangeHalves&, const SlotRangeHalves&) = default;
};

/// The four patch segments of a record, each stored as a separate piece.
struct TemplatePatchSegments {
  SlotRange primary_first;
  SlotRange primary_second;
  SlotRange secondary_first;
  SlotRange secondary_second;

  /// Returns the four segments in storage order.
  [[nodiscard]] constexpr std::array<SlotRange, 4> in_order() const noexcept {
    return {primary_first, primary_second, secondary_first, secondary_second};
  }

  friend bool operator==(const TemplatePatchSegments&, const TemplatePatchSegments&) = default;
};

/// Returns `range` cut so that the first half holds at least half of its
/// slots in whole slot groups, or all of them when they fit. Never fails.
[[nodiscard]] SlotRangeHalves halves(SlotRange range) noexcept;

/// Returns the halves of [0, split) and of [split, record_words). Requires
/// split <= record_words; never fails.
[[nodiscard]] TemplatePatchSegments template_patch_ranges(std::size_t record_words, std::size_t split) noexcept;

/// Returns the slot groups, relative to the start of `slots`, from the group
/// of the lowest patched slot inside `slots` to that of the highest, cut
/// short at the end of `slots`; nothing when no entry lies inside. Never fails.
[[nodiscard]] std::optional<SlotRange> template_patch_group_span(
    SlotRange slots, std::span<const StaticTemplatePatchEntry> patch) noexcept;

/// Returns the number of 32-bit words of the stored patch of `patch` over
/// `slots`: a header word, a bit per slot of the group span, a bit per entry,
/// the deltas two to a word and one word per `Word` entry; 0 when no entry
/// lies inside `slots`. Never fails.
[[nodiscard]] std::size_t template_patch_storage_words_range(
    SlotRange slots, std::span<const StaticTemplatePatchEntry> patch) noexcept;

/// Writes the debug form of `value`: "Delta(-1)" or "Word(Value(0))".
std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchValue& value);
/// Writes the debug form of `entry`: "(3, Delta(-1))".
std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchEntry& entry);
/// Writes the debug form of `range`: "[3, 6)".
std::ostream& operator<<(std::ostream& out, const SlotRange& range);

}  // namespace kivo_runtime::static_codegen

/// Prints a patch value's debug form: "Delta(-1)" or "Word(Value(0))".
template <>
struct fmt::formatter<kivo_runtime::static_codegen::StaticTemplatePatchValue>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const kivo_runtime::static_codegen::StaticTemplatePatchValue& value,
                                       fmt::format_context& ctx) const;
};

/// Prints a patch entry's debug form: "(3, Delta(-1))".
template <>
struct fmt::formatter<kivo_runtime::static_codegen::StaticTemplatePatchEntry>
    : fmt::formatter<std::string_view> {
  fmt::format_context::iterator format(const kivo_runtime::static_codegen::StaticTemplatePatchEntry& entry,
                                       fmt::format_context& ctx) const;
};
