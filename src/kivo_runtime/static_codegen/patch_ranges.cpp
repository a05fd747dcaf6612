/*
 * Cuts a record into four patch segments and measures the stored patch of one segment. The cut
 * applies `halves` to both sides of the split, while the size is built on the group span, which
 * decides how long the slot bitmap is. The functions keep no state and take entries in any order,
 * passing over those outside the segment. The writer's output has to match the count given here
 * word for word.
 */
#include "kivo_runtime/static_codegen/patch_ranges.hpp"

#include <algorithm>
#include <ostream>
#include <string>

namespace kivo_runtime::static_codegen {
namespace {

// Adds the remainder's share separately, since value + divisor - 1 could overflow. 0 gives 0, and
// 33 by 32 gives 2.
constexpr std::size_t divide_up(std::size_t value, std::size_t divisor) noexcept {
  return value / divisor + (value % divisor != 0 ? 1 : 0);
}

bool inside(SlotRange slots, std::uint16_t slot) noexcept { return slot >= slots.start && slot < slots.end; }

}  // namespace

SlotRangeHalves halves(SlotRange range) noexcept {
  const std::size_t length = range.length();
  // Half the length is rounded down, then up to whole groups: 75 slots give 37, then 64, so the
  // parts hold 64 and 11; 65 slots give 32 and 33. Groups count from the range's start, not from
  // slot 0.
  const std::size_t local_midpoint = PATCH_SLOT_GROUP * divide_up(length / 2, PATCH_SLOT_GROUP);
  // The cap matters for short ranges: 20 slots round up to 32, past the end, so the first part
  // takes all 20.
  const std::size_t midpoint = range.start + std::min(local_midpoint, length);
  return {SlotRange{range.start, midpoint}, SlotRange{midpoint, range.end}};
}

TemplatePatchSegments template_patch_ranges(std::size_t record_words, std::size_t split) noexcept {
  const SlotRangeHalves primary = halves(SlotRange{0, split});
  const SlotRangeHalves secondary = halves(SlotRange{split, record_words});
  return {primary.first, primary.second, secondary.first, secondary.second};
}

std::optional<SlotRange> template_patch_group_span(SlotRange slots,
                                                   std::span<const StaticTemplatePatchEntry> patch) noexcept {
  std::optional<std::size_t> first;
  std::size_t last = 0;
  for (const auto& entry : patch) {
    if (!inside(slots, entry.slot)) continue;
    const std::size_t relative = entry.slot - slots.start;
    first = first ? std::min(*first, relative) : relative;
    last = std::max(last, relative);
  }
  if (!first) return std::nullopt;
  // For slots [64, 256) with 131 and 134 patched, the relative slots are 67 and 70, so the span is
  // [64, 96). Adding 1 to `last` makes the end exclusive, so slot 32 still brings in its whole
  // group.
  const std::size_t span_start = PATCH_SLOT_GROUP * (*first / PATCH_SLOT_GROUP);
  const std::size_t span_end = std::min(PATCH_SLOT_GROUP * divide_up(last + 1, PATCH_SLOT_GROUP), slots.length());
  return SlotRange{span_start, span_end};
}

std::size_t template_patch_storage_words_range(SlotRange slots,
                                               std::span<const StaticTemplatePatchEntry> patch) noexcept {
  const auto span = template_patch_group_span(slots, patch);
  if (!span) return 0;
  std::size_t narrow = 0;
  std::size_t wide = 0;
  for (const auto& entry : patch) {
    if (!inside(slots, entry.slot)) continue;
    if (std::holds_alternative<StaticTemplatePatchValue::Delta>(entry.value.kind)) {
      ++narrow;
    } else {
      ++wide;
    }
  }
  // Every entry takes a kind bit, whichever kind it is. Three deltas in one group take 1 + 1 + 1 +
  // 2 + 0 = 5 words.
  const std::size_t changed = narrow + wide;
  const std::size_t header = 1;
  const std::size_t slot_bitmap = divide_up(span->length(), 32);
  const std::size_t kind_bitmap = divide_up(changed, 32);
  const std::size_t packed_deltas = divide_up(narrow, 2);
  return header + slot_bitmap + kind_bitmap + packed_deltas + wide;
}

std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchValue& value) {
  return out << fmt::format("{}", value);
}

std::ostream& operator<<(std::ostream& out, const StaticTemplatePatchEntry& entry) {
  return out << fmt::format("{}", entry);
}

std::ostream& operator<<(std::ostream& out, const SlotRange& range) {
  return out << fmt::format("[{}, {})", range.start, range.end);
}

}  // namespace kivo_runtime::static_codegen

fmt::format_context::iterator fmt::formatter<kivo_runtime::static_codegen::StaticTemplatePatchValue>::format(
    const kivo_runtime::static_codegen::StaticTemplatePatchValue& value, fmt::format_context& ctx) const {
  using Value = kivo_runtime::static_codegen::StaticTemplatePatchValue;
  // The text is built first and then formatted as one string, so a width or alignment applies to
  // the whole of it.
  std::string text;
  if (const auto* delta = std::get_if<Value::Delta>(&value.kind)) {
    text = fmt::format("Delta({})", delta->delta);
  } else {
    text = fmt::format("Word({})", std::get<Value::Word>(value.kind).word);
  }
  return fmt::formatter<std::string_view>::format(text, ctx);
}

fmt::format_context::iterator fmt::formatter<kivo_runtime::static_codegen::StaticTemplatePatchEntry>::format(
    const kivo_runtime::static_codegen::StaticTemplatePatchEntry& entry, fmt::format_context& ctx) const {
  const std::string text = fmt::format("({}, {})", entry.slot, entry.value);
  return fmt::formatter<std::string_view>::format(text, ctx);
}
