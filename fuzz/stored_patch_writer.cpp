// Fuzzes the stored patch writer and reader together: the piece written for
// the change from one record to the next, applied to the first, gives the
// second; its length is the counted storage; symbols resolve into place.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_runtime/static_codegen/patch_format.hpp"
#include "kivo_runtime/static_codegen/patch_ranges.hpp"

using namespace kivo_runtime::static_codegen;

// Builds each patch and the record it should produce side by side, so the expected result never
// depends on the code under test. Every round writes the patch as a piece, resolves its symbols,
// applies it to a copy of the previous record and compares the whole record. The result then
// becomes the base of the next round. All changes stay inside one slot range chosen at the start.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  const std::size_t words = 1 + in.below(160);
  // A sequence of records, each patched from the one before.
  std::vector<std::uint32_t> previous(words);
  for (auto& word : previous) word = in.u32();
  const std::size_t start = in.below(words);
  const SlotRange slots{start, start + in.below(words - start + 1)};
  // Stops early once the input is used up.
  for (int instance = 0; instance < 4 && !in.empty(); ++instance) {
    // Starting from a full copy means that slots without a change must also come through
    // unaltered.
    std::vector<std::uint32_t> next = previous;
    StaticTemplatePatch patch;
    std::vector<std::uint32_t> symbol_values;
    const std::size_t changes = in.below(24);
    for (std::size_t change = 0; change < changes; ++change) {
      const std::size_t slot = slots.start + in.below(slots.length());
      // Ends the changes when the slot range is empty, since no slot can then lie below its end.
      if (slot >= slots.end) break;
      bool taken = false;
      // A slot may be named once per patch, so a repeated pick is skipped and the patch can hold
      // fewer entries than `changes`.
      for (const auto& entry : patch) taken = taken || entry.slot == slot;
      if (taken) continue;
      StaticTemplatePatchEntry entry;
      entry.slot = static_cast<std::uint16_t>(slot);
      const std::uint8_t kind = in.u8();
      if (kind % 3 == 0) {
        const auto delta = static_cast<std::int16_t>(in.u16());
        entry.value.kind = StaticTemplatePatchValue::Delta{delta};
        // The delta is sign-extended before the modular addition: 0xFFFF means -1, so 5 becomes 4
        // and 0 becomes 0xFFFFFFFF.
        next[slot] = previous[slot] + static_cast<std::uint32_t>(static_cast<std::int32_t>(delta));
      } else if (kind % 3 == 1) {
        const std::uint32_t value = in.u32();
        entry.value.kind = StaticTemplatePatchValue::Word{StaticTemplateRecordWord{StaticTemplateRecordWord::Value{value}}};
        next[slot] = value;
      } else {
        // Symbol number k is named "s" followed by k and stands for 0x1000 + k. The resolver below
        // recomputes the value from the name, so both formulas must change together.
        const std::uint32_t value = 0x1000U + static_cast<std::uint32_t>(symbol_values.size());
        entry.value.kind = StaticTemplatePatchValue::Word{
            StaticTemplateRecordWord{StaticTemplateRecordWord::Symbol{"s" + std::to_string(symbol_values.size())}}};
        symbol_values.push_back(value);
        next[slot] = value;
      }
      // Entries are kept in the order they were picked, not in slot order, and the writer must
      // accept that.
      patch.push_back(entry);
    }
    const auto piece = write_stored_patch(slots, patch);
    kivo_fuzz::require(piece.has_value(), "a patch naming each slot once is written");
    kivo_fuzz::require(piece->words.size() == template_patch_storage_words_range(slots, patch),
                       "the piece is exactly the counted words long");
    const auto resolved = resolve_stored_patch(*piece, [&](std::string_view symbol) -> std::optional<std::uint32_t> {
      return 0x1000U + static_cast<std::uint32_t>(std::stoul(std::string(symbol.substr(1))));
    });
    kivo_fuzz::require(resolved.has_value(), "every symbol of the piece resolves");
    // Deltas are relative to the old words, so the piece has to be applied to the previous record.
    std::vector<std::uint32_t> applied = previous;
    const auto result = apply_stored_patch(*resolved, applied);
    kivo_fuzz::require(result.has_value(), "a written piece applies");
    kivo_fuzz::require(applied == next, "the piece turns the previous record into the next");
    previous = next;
  }
  return 0;
}
