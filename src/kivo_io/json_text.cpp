#include "kivo_io/json_text.hpp"

#include <iterator>

#include "kivo_io/text.hpp"

namespace kivo_io {

namespace {

// Whether `text` can go between quotes as it is: printable ASCII without
// quotes, backslashes or, inside HTML, markup characters.
bool plain_ascii(std::string_view text, bool inside_html) noexcept {
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20U || byte >= 0x80U || c == '"' || c == '\\') return false;
    if (inside_html && (c == '<' || c == '>' || c == '&')) return false;
  }
  return true;
}

}  // namespace

void append_json_string(fmt::memory_buffer& out, std::string_view text, bool inside_html) {
  out.push_back('"');
  // Nearly every text is plain: one check and one copy.
  if (plain_ascii(text, inside_html)) {
    out.append(text);
    out.push_back('"');
    return;
  }
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t bad = kivo_io::utf8_error_at(text.substr(i));
    const std::size_t good_end = bad == std::string_view::npos ? text.size() : i + bad;
    std::size_t plain = i;
    for (; i < good_end; ++i) {
      const char c = text[i];
      const bool html = inside_html && (c == '<' || c == '>' || c == '&');
      if (c != '"' && c != '\\' && static_cast<unsigned char>(c) >= 0x20U && !html) continue;
      out.append(text.substr(plain, i - plain));
      if (c == '"' || c == '\\') {
        out.push_back('\\');
        out.push_back(c);
      } else {
        fmt::format_to(std::back_inserter(out), "\\u{:04x}", static_cast<unsigned>(static_cast<unsigned char>(c)));
      }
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

}  // namespace kivo_io
