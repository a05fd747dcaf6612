// JSON string literals for the files the tool writes by hand (traces, pages):
// escaped so that any text, even text that is not UTF-8, gives valid JSON.
#pragma once

#include <string_view>

#include <fmt/format.h>

namespace kivo_io {

/// Appends `text` to `out` as a JSON string: quotes, backslashes and control
/// characters escaped, bytes that are not UTF-8 replaced by U+FFFD. With
/// `inside_html`, '<', '>' and '&' are escaped too, so that the string can sit
/// inside an HTML script element.
void append_json_string(fmt::memory_buffer& out, std::string_view text, bool inside_html = false);

}  // namespace kivo_io
