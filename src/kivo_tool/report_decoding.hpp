// Decoding a profiled run straight into report columns: the layout's step
// descriptions pass into the report as they are, and each tile's cycle
// words go into its sample columns, read and checked as the layer's
// ProfileLayout::decode reads them, with its messages.
#pragma once

#include <cstdint>
#include <span>

#include "kivo/result.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_tool {

/// Returns the report of the cycle words in `output` (the host result)
/// under `layout`, as columns: the report that `layout` as a record decodes
/// to, with the layout's step table and each tile's step numbers taken over
/// as they are (so `layout` is emptied). Fails with the messages of
/// ProfileLayout::decode, for the first tile that fails, and then gives no
/// report and leaves `layout` as it was.
[[nodiscard]] kivo::Result<kivo_records::ReportColumns> decode_report_columns(kivo_records::LayoutColumns&& layout,
                                                                             std::span<const std::uint8_t> output,
                                                                             std::uint64_t clock_hz);

}  // namespace kivo_tool
