/*
 * Compares what the JSON string and pointer token writers append with the exact text expected. One
 * table holds whole strings, the other single characters that are moved through texts of growing
 * length; both go through a helper that collects the output in an fmt buffer.
 */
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

TEST_CASE("a character to escape is found wherever it lies in a text of any length") {
  // Texts are checked several bytes at a time: put each character at every
  // place of texts from 1 to 20 bytes long.
  struct Case {
    char c;
    bool inside_html;
    std::string_view escaped;
  };
  // ' ' and '\x1f' lie on either side of the control character limit, '\x7f' and '\x80' on either
  // side of the ASCII limit.
  const Case cases[] = {
      {'"', false, R"(\")"},       {'\\', false, R"(\\)"},      {'\n', false, R"(\n)"},
      {'\0', false, R"(\u0000)"},  {'\x1f', false, R"(\u001f)"}, {'\xff', false, R"(\ufffd)"},
      {'\x80', false, R"(\ufffd)"}, {'<', true, R"(\u003c)"},    {'&', true, R"(\u0026)"},
      {'>', true, R"(\u003e)"},     {'<', false, "<"},           {' ', false, " "},
      {'~', false, "~"},           {'\x7f', false, "\x7f"},
  };
  for (const Case& c : cases) {
    // Lengths 1 to 3, 4 to 7 and from 8 up take different paths in plain_json_ascii. At 20, words
    // are read at offsets 0, 8 and 12, so the last two overlap.
    for (std::size_t length = 1; length <= 20; ++length) {
      for (std::size_t at = 0; at < length; ++at) {
        std::string text(length, 'a');
        text[at] = c.c;
        CAPTURE(text);
        CAPTURE(c.inside_html);
        const std::string expected =
            '"' + std::string(at, 'a') + std::string(c.escaped) + std::string(length - at - 1, 'a') + '"';
        CHECK(json_string(text, c.inside_html) == expected);
      }
    }
  }
}

TEST_CASE("a JSON pointer token escapes '~' and '/'") {
  std::string pointer = "/";
  kivo_io::append_json_pointer_token(pointer, "a/b~c~1");
  CHECK(pointer == "/a~1b~0c~01");
  pointer += '/';
  kivo_io::append_json_pointer_token(pointer, "");
  // An empty name adds nothing, which leaves the caller's '/' at the end.
  CHECK(pointer == "/a~1b~0c~01/");
}
