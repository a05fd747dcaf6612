// The memory map: one self-contained HTML page that shows the memory profile
// of every tile, an overview of the card and a detail view of chosen tiles,
// with its data embedded compactly and drawn on canvases by its own script.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "kivo/result.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_records/program.hpp"

namespace kivo_report {

/// Writes the memory map page of `profile` (the memory profile of `graph`,
/// whose tiles' inputs are `tile_inputs` in tile order)
/// to `path` through a temporary file renamed into place. The page needs no
/// network and no other file: its regions are embedded as columns of
/// variable-length numbers with interned names, in base64 pieces that the
/// page decodes one at a time, and its script draws them. A non-empty
/// `timeline_page` (an address as a link takes it, relative to the page) adds
/// a link to that page at the phase on view, as "#phase=N". Returns the
/// number of regions. Fails with the file's write errors.
[[nodiscard]] kivo::Result<std::uint64_t> write_memory_map(const std::filesystem::path& path,
                                                           const kivo_package::memory_profile::MemoryProfile& profile,
                                                           const kivo_runtime::ExecutableGraph& graph,
                                                           std::span<const kivo_records::TileInputs> tile_inputs,
                                                           std::string_view title,
                                                           std::string_view timeline_page = {});

}  // namespace kivo_report
