// Text checks shared by the reader and the writers: UTF-8 validity and the
// quoted form of a text inside a message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>

namespace kivo_io {

/// Returns the offset of the first byte of `text` that is not part of a
/// well-formed UTF-8 sequence (no overlong forms, surrogates or code points
/// past U+10FFFF), or npos when the whole text is well-formed.
[[nodiscard]] inline std::size_t utf8_error_at(std::string_view text) noexcept {
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t size = text.size();
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII, eight bytes at a time.
    while (size - i >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, bytes + i, 8);
      if ((word & 0x8080808080808080U) != 0) break;
      i += 8;
    }
    if (i == size) break;
    const unsigned char lead = bytes[i];
    if (lead < 0x80U) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned char low = 0x80U;
    unsigned char high = 0xBFU;
    if (lead >= 0xC2U && lead <= 0xDFU) {
      length = 2;
    } else if (lead >= 0xE0U && lead <= 0xEFU) {
      length = 3;
      if (lead == 0xE0U) low = 0xA0U;
      if (lead == 0xEDU) high = 0x9FU;
    } else if (lead >= 0xF0U && lead <= 0xF4U) {
      length = 4;
      if (lead == 0xF0U) low = 0x90U;
      if (lead == 0xF4U) high = 0x8FU;
    } else {
      return i;
    }
    if (size - i < length) return i;
    if (bytes[i + 1] < low || bytes[i + 1] > high) return i;
    for (std::size_t k = 2; k < length; ++k) {
      if (bytes[i + k] < 0x80U || bytes[i + k] > 0xBFU) return i;
    }
    i += length;
  }
  return std::string_view::npos;
}

/// Returns `text` in double quotes for a message: quotes, backslashes and
/// control characters escaped, bytes that are not UTF-8 as \xNN, cut after 64
/// bytes with "...".
[[nodiscard]] inline std::string quote_text(std::string_view text) {
  constexpr std::size_t shown = 64;
  std::string out = "\"";
  const bool cut = text.size() > shown;
  if (cut) text = text.substr(0, shown);
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bad = utf8_error_at(text.substr(i));
    const std::size_t good_end = bad == std::string_view::npos ? text.size() : i + bad;
    for (; i < good_end; ++i) {
      const char c = text[i];
      if (c == '"' || c == '\\') {
        out += '\\';
        out += c;
      } else if (static_cast<unsigned char>(c) < 0x20U) {
        out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
      } else {
        out += c;
      }
    }
    if (i < text.size()) {
      out += fmt::format("\\x{:02x}", static_cast<unsigned char>(text[i]));
      ++i;
    }
  }
  out += cut ? "\"..." : "\"";
  return out;
}

}  // namespace kivo_io
