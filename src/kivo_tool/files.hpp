// Whole raw files in and out: reading a file's bytes, and writing bytes so
// that a reader never sees a half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "kivo/result.hpp"

namespace kivo_tool {

/// Returns the bytes of the file at `path`. Fails with "{path}: cannot open:
/// {reason}" or "{path}: cannot read: {reason}".
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path);

/// Writes `bytes` to a temporary file beside `path` and renames it over
/// `path`, so that `path` holds either its old content or all of the new.
/// Fails with "{path}: cannot write: {reason}", leaving no temporary file.
[[nodiscard]] kivo::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kivo_tool
