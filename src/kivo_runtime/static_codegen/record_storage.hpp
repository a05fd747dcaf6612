// Storage of a static template's records in tile memory: one record buffer
// at fixed addresses, cut into a primary and a secondary part, initialised
// with the first instance's record and moved from one instance's record to
// the next by stored patches, each stored in four pieces.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_runtime/static_codegen/patch_ranges.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"
#include "kivo_runtime/static_codegen/template_records.hpp"

namespace kivo_runtime::static_codegen {

/// The message when rounding the cursor up to a word boundary or placing the
/// record buffer passes 0xFFFFFFFF.
inline constexpr std::string_view RECORD_ADDRESS_OVERFLOW = "static template record address overflow";

/// Where one template's records and patches live, and the cursor past them.
struct TemplateStorage {
  /// Record words in the primary part: half the record, rounded up.
  std::uint16_t record_split = 0;
  /// Per instance, the patch from the previous instance's record; empty for the first.
  std::vector<StaticTemplatePatch> patches;
  std::uint32_t primary_address = 0;
  std::uint32_t secondary_address = 0;
  /// Per instance, the addresses of its four stored patch pieces.
  std::vector<PatchPieceAddresses> patch_addresses;
  /// The first byte after everything allocated.
  std::uint32_t cursor = 0;

  friend bool operator==(const TemplateStorage&, const TemplateStorage&) = default;
};

/// Returns the storage of `rows` (one record per instance) allocated from
/// `cursor`, rounded up to a multiple of 4: the primary part, the secondary
/// part, then each instance's four patch pieces in order. Fails with "out of
/// range integral type conversion attempted" when the split, a patched slot
/// or a word count does not fit its type, with "static template record
/// address overflow" when rounding the cursor or the record buffer passes
/// 0xFFFFFFFF, with "static template patch size overflow" or "static template
/// patch address overflow" when a patch piece does, and with an internal error
/// when the records differ in length.
[[nodiscard]] kivo::Result<TemplateStorage> plan_template_storage(
    std::span<const std::vector<StaticTemplateRecordWord>> rows, std::uint32_t cursor);

/// Returns the patch that turns record `old_record` into `new_record` (of the
/// same length): a `Delta` where both words are values whose difference fits
/// in i16, a copy of the new word elsewhere, nothing for equal words. Fails
/// with "out of range integral type conversion attempted" for a differing
/// slot at 65536 or beyond.
[[nodiscard]] kivo::Result<StaticTemplatePatch> template_record_patch(
    std::span<const StaticTemplateRecordWord> old_record, std::span<const StaticTemplateRecordWord> new_record);

}  // namespace kivo_runtime::static_codegen
