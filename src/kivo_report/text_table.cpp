/*
 * Turns arbitrary text into aligned terminal columns. Each added cell is first escaped into
 * well-formed UTF-8, then cut to its column's limit, and only then stored; rendering measures the
 * stored cells and pads them. Measuring and cutting decode without checking, so they rely on that
 * escaping having come first.
 */
#include "kivo_report/text_table.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>

#include "kivo_io/text.hpp"

namespace kivo_report {
namespace {

/// Decodes the code point of well-formed UTF-8 at `text[i]` and its length.
std::pair<char32_t, std::size_t> code_point(std::string_view text, std::size_t i) {
  // No bounds check here: a truncated sequence at the end of `text` would read past it. The lead
  // byte alone picks the length, e.g. E2 82 AC gives 0x2000 | 0x80 | 0x2C = U+20AC, length 3.
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  const unsigned char lead = byte(0);
  if (lead < 0x80U) return {lead, 1};
  if (lead < 0xE0U) return {static_cast<char32_t>((lead & 0x1FU) << 6U | (byte(1) & 0x3FU)), 2};
  if (lead < 0xF0U) {
    return {static_cast<char32_t>((lead & 0x0FU) << 12U | (byte(1) & 0x3FU) << 6U | (byte(2) & 0x3FU)), 3};
  }
  return {static_cast<char32_t>((lead & 0x07U) << 18U | (byte(1) & 0x3FU) << 12U | (byte(2) & 0x3FU) << 6U |
                                (byte(3) & 0x3FU)),
          4};
}

/// The columns a terminal gives code point `c`: none for combining marks and
/// zero-width characters, two for the wide East Asian ranges, one otherwise.
std::size_t width_of(char32_t c) {
  if ((c >= 0x0300 && c <= 0x036F) || (c >= 0x200B && c <= 0x200F) || (c >= 0xFE20 && c <= 0xFE2F) || c == 0xFEFF) {
    return 0;
  }
  const bool wide = (c >= 0x1100 && c <= 0x115F) || (c >= 0x2E80 && c <= 0xA4CF && c != 0x303F) ||
                    (c >= 0xAC00 && c <= 0xD7A3) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0xFE30 && c <= 0xFE4F) ||
                    (c >= 0xFF00 && c <= 0xFF60) || (c >= 0xFFE0 && c <= 0xFFE6) || (c >= 0x1F300 && c <= 0x1F64F) ||
                    (c >= 0x1F900 && c <= 0x1F9FF) || (c >= 0x20000 && c <= 0x3FFFD);
  return wide ? 2 : 1;
}

}  // namespace

std::string terminal_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bad = kivo_io::utf8_error_at(text.substr(i));
    // Everything before `good_end` is whole characters, so the inner loop can decode it unchecked
    // and stops exactly there.
    const std::size_t good_end = bad == std::string_view::npos ? text.size() : i + bad;
    while (i < good_end) {
      const auto [c, length] = code_point(text, i);
      if (c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F)) {
        out += fmt::format("\\u{:04x}", static_cast<std::uint32_t>(c));
      } else {
        out.append(text.substr(i, length));
      }
      i += length;
    }
    // Escapes a single byte and then validates again from the next one, so valid text after a bad
    // byte is kept: 61 FF 62 becomes a\xffb.
    if (i < text.size()) out += fmt::format("\\x{:02x}", static_cast<unsigned>(static_cast<unsigned char>(text[i++])));
  }
  return out;
}

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t i = 0; i < text.size();) {
    const auto [c, length] = code_point(text, i);
    width += width_of(c);
    i += length;
  }
  return width;
}

std::string cut_to_width(std::string_view text, std::size_t width) {
  if (display_width(text) <= width) return std::string(text);
  // Three columns are kept for the dots; a width below 3 leaves no room for text and yields only
  // that many dots. With width 6, "abcdefgh" becomes "abc...".
  const std::size_t room = width >= 3 ? width - 3 : 0;
  std::size_t used = 0;
  std::size_t end = 0;
  while (end < text.size()) {
    const auto [c, length] = code_point(text, end);
    // A wide character that would overshoot is dropped whole, so the result may be a column short.
    // Zero-width marks still fit once the room is used up, and stay with their base character.
    if (used + width_of(c) > room) break;
    used += width_of(c);
    end += length;
  }
  return std::string(text.substr(0, end)) + std::string(std::min<std::size_t>(width, 3), '.');
}

void TextTable::add(std::vector<std::string> cells) {
  // Missing cells become empty and surplus ones are dropped, so every stored row matches the
  // columns that `render` indexes.
  cells.resize(columns_.size());
  for (std::size_t k = 0; k < cells.size(); ++k) {
    // Escaping must precede the cut: it lengthens the text, and cutting needs well-formed UTF-8.
    cells[k] = terminal_text(cells[k]);
    if (columns_[k].limit != 0) cells[k] = cut_to_width(cells[k], columns_[k].limit);
  }
  rows_.push_back(std::move(cells));
}

std::string TextTable::render(std::string_view indent) const {
  std::vector<std::size_t> widths(columns_.size(), 0);
  // Headings are neither escaped nor cut, so they must already be well-formed; a heading wider
  // than its column's limit still widens the column.
  for (std::size_t k = 0; k < columns_.size(); ++k) widths[k] = display_width(columns_[k].heading);
  for (const auto& row : rows_) {
    for (std::size_t k = 0; k < row.size(); ++k) widths[k] = std::max(widths[k], display_width(row[k]));
  }
  std::string out;
  const auto line = [&](const auto& cell_of) {
    std::string text(indent);
    for (std::size_t k = 0; k < columns_.size(); ++k) {
      const std::string& cell = cell_of(k);
      // Cannot underflow, since `widths[k]` is the maximum over the heading and every cell of the
      // column.
      const std::string pad(widths[k] - display_width(cell), ' ');
      if (k > 0) text += "  ";
      text += columns_[k].align == Align::Right ? pad + cell : cell + pad;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    out += text;
    out += '\n';
  };
  line([&](std::size_t k) -> const std::string& { return columns_[k].heading; });
  for (const auto& row : rows_) line([&](std::size_t k) -> const std::string& { return row[k]; });
  return out;
}

}  // namespace kivo_report
