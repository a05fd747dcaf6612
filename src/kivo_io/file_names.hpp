// What a file's name says of its kind: its extension, matched as people
// write it, in either case. Every command and stored form that tells a
// file's kind from its name asks here, so that `figures.JSON` means what
// `figures.json` means everywhere.
#pragma once

#include <filesystem>
#include <string_view>

namespace kivo_io {

/// Returns whether the extension of `path` (its file name from the last dot,
/// as std::filesystem::path::extension gives it: none for ".json" alone) is
/// `extension`, dot included, with ASCII letters compared without regard to
/// case: has_extension("out/Figures.JSON", ".json") is true,
/// has_extension("figures.json.old", ".json") is false.
[[nodiscard]] bool has_extension(const std::filesystem::path& path, std::string_view extension);

}  // namespace kivo_io
