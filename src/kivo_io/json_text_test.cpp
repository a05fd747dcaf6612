#include "kivo_io/json_text.hpp"

#include <doctest/doctest.h>

#include <string>
#include <string_view>

#include <fmt/format.h>

namespace {

std::string json_string(std::string_view text, bool inside_html = false) {
  fmt::memory_buffer out;
  kivo_io::append_json_string(out, text, inside_html);
  return fmt::to_string(out);
}

}  // namespace

TEST_CASE("a JSON string escapes what JSON and HTML need and replaces what is not UTF-8") {
  struct Case {
    std::string_view text;
    bool inside_html;
    std::string_view json;
  };
  using namespace std::string_view_literals;
  const Case cases[] = {
      {"plain text", false, R"("plain text")"},
      {"", false, R"("")"},
      {"a \"quote\" and a \\", false, R"("a \"quote\" and a \\")"},
      {"\n\t\r\b\f", false, R"("\n\t\r\b\f")"},
      {"\x01\x1f\x00"sv, false, R"("\u0001\u001f\u0000")"},
      {"Ω ✓ \x7f", false, "\"Ω ✓ \x7f\""},
      {"bad \xff byte \xc3", false, R"("bad \ufffd byte \ufffd")"},
      {"</script>&", false, R"("</script>&")"},
      {"</script>&", true, R"("\u003c/script\u003e\u0026")"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.text);
    CHECK(json_string(c.text, c.inside_html) == c.json);
  }
  // Any output that takes characters and texts will do.
  std::string into_string;
  kivo_io::append_json_string(into_string, "x\ny");
  CHECK(into_string == R"("x\ny")");
}

TEST_CASE("a JSON pointer token escapes '~' and '/'") {
  std::string pointer = "/";
  kivo_io::append_json_pointer_token(pointer, "a/b~c~1");
  CHECK(pointer == "/a~1b~0c~01");
  pointer += '/';
  kivo_io::append_json_pointer_token(pointer, "");
  CHECK(pointer == "/a~1b~0c~01/");
}
