// What the self-contained HTML pages share: their numbers packed as
// variable-length integers and embedded as base64 text, and the page written
// from a frame whose @TITLE@, @DATA@ and @SCRIPT@ marks are filled in.
#pragma once

#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "kivo/result.hpp"

namespace kivo_report {

/// Appends `value` in seven-bit groups, lowest first, the high bit marking
/// that another group follows.
void append_varint(std::string& out, std::uint64_t value);

/// Returns `value` with its sign in the lowest bit, so that small
/// differences of either sign stay short.
[[nodiscard]] constexpr std::uint64_t zigzag(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1U) ^ static_cast<std::uint64_t>(value >> 63);
}

/// Appends `bytes` as base64 with padding.
void append_base64(fmt::memory_buffer& out, std::string_view bytes);

/// Writes `frame` to `path` through a temporary renamed into place, with
/// every @TITLE@ replaced by `title` escaped for HTML, and @NAME@ for each
/// (NAME, text) of `parts` replaced by the text as it is. Other text between
/// two '@' stays. Fails with the file's write errors.
[[nodiscard]] kivo::Result<void> write_page(const std::filesystem::path& path, std::string_view frame,
                                            std::string_view title,
                                            std::initializer_list<std::pair<std::string_view, std::string_view>> parts);

}  // namespace kivo_report
