/*
 * Appends a name to a JSON pointer in one pass, so "~1" becomes "~01", never "/".
 */
#include "kivo_io/json_text.hpp"

namespace kivo_io {

void append_json_pointer_token(std::string& pointer, std::string_view name) {
  for (const char c : name) {
    if (c == '~') {
      pointer += "~0";
    } else if (c == '/') {
      pointer += "~1";
    } else {
      pointer += c;
    }
  }
}

}  // namespace kivo_io
