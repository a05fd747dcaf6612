// JSON text every writer of the tool layer shares: string literals, escaped so
// that any text, even text that is not UTF-8, gives valid JSON, and the tokens
// of the JSON pointers that name a place in a document in messages.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include <fmt/format.h>  // fmt::memory_buffer, the usual `Out`

#include "kivo_io/text.hpp"

namespace kivo_io {

namespace detail {

/// Whether any byte of the eight in `word` equals `byte`: the byte-wise
/// difference with a run of `byte` has a zero byte exactly then.
[[nodiscard]] constexpr bool word_has_byte(std::uint64_t word, std::uint8_t byte) noexcept {
  constexpr std::uint64_t ONES = 0x0101010101010101U;
  constexpr std::uint64_t HIGHS = 0x8080808080808080U;
  const std::uint64_t x = word ^ (ONES * byte);
  return ((x - ONES) & ~x & HIGHS) != 0;
}

/// Whether the eight bytes of `word` can go between quotes as they are.
[[nodiscard]] constexpr bool plain_json_word(std::uint64_t word, bool inside_html) noexcept {
  constexpr std::uint64_t ONES = 0x0101010101010101U;
  constexpr std::uint64_t HIGHS = 0x8080808080808080U;
  // A byte below 0x20 or from 0x80 up, then the characters to escape.
  if ((((word - ONES * 0x20U) | word) & HIGHS) != 0 || word_has_byte(word, '"') || word_has_byte(word, '\\')) {
    return false;
  }
  return !inside_html || !(word_has_byte(word, '<') || word_has_byte(word, '>') || word_has_byte(word, '&'));
}

/// Whether `text` can go between quotes as it is: printable ASCII without
/// quotes, backslashes or, inside HTML, markup characters. Eight bytes are
/// checked at a time; the last, possibly short, piece is read as words that
/// overlap what was checked, since most texts are a few bytes of plain ASCII.
[[nodiscard]] inline bool plain_json_ascii(std::string_view text, bool inside_html) noexcept {
  const char* const data = text.data();
  const std::size_t size = text.size();
  const auto load = [](const char* at, auto word) {
    std::memcpy(&word, at, sizeof word);
    return static_cast<std::uint64_t>(word);
  };
  if (size >= 8) {
    for (std::size_t i = 0; i + 8 < size; i += 8) {
      if (!plain_json_word(load(data + i, std::uint64_t{}), inside_html)) return false;
    }
    return plain_json_word(load(data + size - 8, std::uint64_t{}), inside_html);
  }
  if (size >= 4) {
    const std::uint64_t word = load(data, std::uint32_t{}) | load(data + size - 4, std::uint32_t{}) << 32U;
    return plain_json_word(word, inside_html);
  }
  if (size == 0) return true;
  // One to three bytes: the first, the middle and the last cover them all;
  // the rest of the word is spaces.
  const std::uint64_t word = 0x2020202020000000U | load(data, std::uint8_t{}) |
                             load(data + size / 2, std::uint8_t{}) << 8U | load(data + size - 1, std::uint8_t{}) << 16U;
  return plain_json_word(word, inside_html);
}

/// The escape of `c`, which must be escaped, into `escape`; its length.
inline std::size_t json_escape(char c, char (&escape)[6]) noexcept {
  escape[0] = '\\';
  switch (c) {
    case '"': escape[1] = '"'; return 2;
    case '\\': escape[1] = '\\'; return 2;
    case '\n': escape[1] = 'n'; return 2;
    case '\t': escape[1] = 't'; return 2;
    case '\r': escape[1] = 'r'; return 2;
    case '\b': escape[1] = 'b'; return 2;
    case '\f': escape[1] = 'f'; return 2;
    default: {
      static constexpr std::string_view hex = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(c);
      escape[1] = 'u';
      escape[2] = '0';
      escape[3] = '0';
      escape[4] = hex[byte >> 4U];
      escape[5] = hex[byte & 0xFU];
      return 6;
    }
  }
}

}  // namespace detail

/// Appends `text` to `out` as a JSON string: quotes and backslashes escaped,
/// control characters as \n, \t, \r, \b, \f or \u00XX, bytes that are not
/// UTF-8 replaced by U+FFFD. With `inside_html`, '<', '>' and '&' are escaped
/// too, so that the string can sit inside an HTML script element. `Out` takes
/// `push_back(char)` and `append(std::string_view)`, as fmt::memory_buffer does.
template <class Out>
void append_json_string(Out& out, std::string_view text, bool inside_html = false) {
  out.push_back('"');
  // Nearly every text is plain: one check and one copy.
  if (detail::plain_json_ascii(text, inside_html)) {
    out.append(text);
    out.push_back('"');
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bad = utf8_error_at(text.substr(i));
    const std::size_t good_end = bad == std::string_view::npos ? text.size() : i + bad;
    std::size_t plain = i;
    for (; i < good_end; ++i) {
      const char c = text[i];
      const bool html = inside_html && (c == '<' || c == '>' || c == '&');
      if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20U && !html) continue;
      out.append(text.substr(plain, i - plain));
      char escape[6];
      out.append(std::string_view(escape, detail::json_escape(c, escape)));
      plain = i + 1;
    }
    out.append(text.substr(plain, good_end - plain));
    if (i < text.size()) {
      out.append(std::string_view("\\ufffd"));
      ++i;
    }
  }
  out.push_back('"');
}

/// Appends `name` to `pointer` as one reference token of a JSON pointer,
/// after the '/' that the caller puts before it: '~' as "~0", '/' as "~1".
void append_json_pointer_token(std::string& pointer, std::string_view name);

}  // namespace kivo_io
