// What the self-contained HTML pages share: their numbers packed as
// variable-length integers in parts of bytes, which travel as pieces of
// base64 text that the page takes in while it loads, and the page written
// from a frame whose @TITLE@, @DATA@, @SCRIPT@ and @PIECES@ marks are filled
// in.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "kivo/result.hpp"
#include "kivo_io/files.hpp"

namespace kivo_report {

/// Appends `value` in seven-bit groups, lowest first, the high bit marking
/// that another group follows.
void append_varint(std::string& out, std::uint64_t value);

/// Returns `value` with its sign in the lowest bit, so that small
/// differences of either sign stay short.
[[nodiscard]] constexpr std::uint64_t zigzag(std::int64_t value) noexcept {
  return (static_cast<std::uint64_t>(value) << 1U) ^ static_cast<std::uint64_t>(value >> 63);
}

/// Appends `bytes` as base64 with padding to `out` (a string or a buffer).
template <class Out>
void append_base64(Out& out, std::string_view bytes) {
  static constexpr std::string_view ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  out.reserve(out.size() + (bytes.size() + 2) / 3 * 4);
  std::size_t i = 0;
  for (; i + 3 <= bytes.size(); i += 3) {
    const std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16U |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8U |
                                std::uint32_t{static_cast<unsigned char>(bytes[i + 2])};
    const std::array<char, 4> chars = {ALPHABET[group >> 18U], ALPHABET[(group >> 12U) & 63U],
                                       ALPHABET[(group >> 6U) & 63U], ALPHABET[group & 63U]};
    out.append(chars.data(), chars.data() + chars.size());
  }
  const std::size_t rest = bytes.size() - i;
  if (rest == 0) return;
  std::uint32_t group = std::uint32_t{static_cast<unsigned char>(bytes[i])} << 16U;
  if (rest == 2) group |= std::uint32_t{static_cast<unsigned char>(bytes[i + 1])} << 8U;
  out.push_back(ALPHABET[group >> 18U]);
  out.push_back(ALPHABET[(group >> 12U) & 63U]);
  out.push_back(rest == 2 ? ALPHABET[(group >> 6U) & 63U] : '=');
  out.push_back('=');
}

/// One part of a page's bytes: its name, which the page's script knows it
/// by, and its bytes.
struct PageBytes {
  std::string_view name;
  std::string_view bytes;
};

/// Appends the JSON member "parts", the byte length of each part by name in
/// the order the parts travel, which the page sizes its arrays from.
void append_part_sizes(fmt::memory_buffer& json, std::initializer_list<PageBytes> parts);

/// Writes `parts` one after another as pieces: script elements of base64
/// text of at most 48 KiB of bytes, each followed by the call that takes it
/// in and drops its text. Fails with the file's write errors.
[[nodiscard]] kivo::Result<void> write_pieces(kivo_io::AtomicFile& file, std::initializer_list<PageBytes> parts);

/// What stands for one @NAME@ mark of a page's frame: a text as it is;
/// when `stream` is set, whatever it writes into the page's file (a part too
/// large to hold twice in memory); when `pieces` is not empty, its texts one
/// after another (a script compiled in as pieces).
struct PagePart {
  std::string_view name;
  std::string_view text;
  std::function<kivo::Result<void>(kivo_io::AtomicFile&)> stream = {};
  std::span<const std::string_view> pieces = {};
};

/// Writes `frame` to `path` through a temporary renamed into place, with
/// every @TITLE@ replaced by `title` escaped for HTML, and @NAME@ for each
/// part of `parts` replaced by that part. Other text between two '@' stays.
/// Fails with the file's write errors and those of a part's stream.
[[nodiscard]] kivo::Result<void> write_page(const std::filesystem::path& path, std::string_view frame,
                                            std::string_view title, std::initializer_list<PagePart> parts);

}  // namespace kivo_report
