/*
 * Holds the quick scanner to two promises: which documents it takes by itself, and that parse_json
 * gives the same tape or message as the general parser whichever path it went. A table of small
 * documents and one encoded fixture program go through both checks, since the second alone would
 * still pass if the scanner gave up on everything.
 */
#include "kivo_store/json/scanner.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <doctest/doctest.h>

#include "kivo_store/json/parsing.hpp"
#include "kivo_store/stored_forms.hpp"
#include "kivo_store/stored_forms_fixtures.hpp"

using namespace std::string_literals;
using kivo_store::json::Tape;

namespace {

/// Whether the quick scanner takes `json` whole.
bool scanner_takes(const std::string& json) {
  // A scan that gives up leaves its tape partly built, so each call fills a tape of its own and
  // drops it.
  Tape tape;
  tape.expect(json.size());
  kivo_store::json::TapeBuilder builder(tape, "doc.json");
  return kivo_store::json::scan_json(json, builder);
}

/// Checks that parsing `json` gives what the general parser alone gives: the
/// same tokens, texts and key names, or the same message.
void check_same_as_general(const std::string& json) {
  Tape quick;
  Tape general;
  const auto parsed = kivo_store::json::parse_json(json, "doc.json", quick);
  // Only sizes the first chunks, so the tokens compared below do not depend on it.
  general.expect(json.size());
  const auto expected = kivo_store::json::parse_json_general(json, "doc.json", general);
  REQUIRE(parsed.has_value() == expected.has_value());
  if (!expected) {
    CHECK(parsed.error().message == expected.error().message);
    return;
  }
  // at() checks no bounds; equal sizes keep each index below valid in both tapes.
  REQUIRE(quick.size() == general.size());
  using kivo_store::json::TokenKind;
  for (std::uint64_t i = 0; i < quick.size();) {
    const auto& left = quick.at(i);
    const auto& right = general.at(i);
    // Equal words mean equal kinds and equal key ids, so both parsers must also have met new names
    // in the same order.
    REQUIRE(left.kind_key == right.kind_key);
    REQUIRE(left.extra == right.extra);
    if (left.key() != 0) CHECK(quick.key_name(left.key() - 1) == general.key_name(right.key() - 1));
    // For these kinds `value` is an arena position, which depends on how the chunks were sized, so
    // the texts themselves are compared.
    if (left.kind() == TokenKind::String || left.kind() == TokenKind::Float) {
      CHECK(quick.text(left) == general.text(right));
    } else if (left.kind() == TokenKind::U32Run) {
      // The numbers sit in the tokens after the run's own: five elements take two more tokens, and
      // next() then moves on by three.
      for (std::uint32_t element = 0; element < left.extra; ++element) {
        CHECK(quick.run_value(i, element) == general.run_value(i, element));
      }
    } else {
      // For a container this is the index past its last token, so its extent is compared too.
      CHECK(left.value == right.value);
    }
    // Containers are entered, runs skipped with their packed elements.
    i = left.is_container() ? i + 1 : quick.next(i);
  }
}

}  // namespace

TEST_CASE("the quick JSON scanner builds the general parser's tape, or leaves the document to it") {
  struct Case {
    std::string json;
    bool quick;
  };
  // MAX_DEPTH is 128, so the builder refuses the 129th opening bracket before any closing one is
  // read.
  const std::string deep = std::string(129, '[') + std::string(129, ']');
  // The numbers sit on both sides of each limit: 4294967295 still joins a packed run while
  // 4294967296 gets a token of its own, and 18446744073709551616 overflows when its last digit is
  // added to 18446744073709551610.
  const std::vector<Case> cases = {
      // What the writer makes: nesting, runs of small numbers, every literal,
      // indentation longer than a word, repeated and duplicate keys.
      {"{\n  \"a\": [1, 2, 3, 4, 5],\n          \"b\": {\"c\": \"text\", \"d\": true, \"e\": false, \"f\": null}}", true},
      {" \n\t\r[ ]  ", true},
      {"{}", true},
      {"[[1, 2], [3, \"x\", 4], [], {}]", true},
      {"{\"a\": 1, \"a\": 2, \"b\": {\"a\": 3}}", true},
      {"[0, -0, -1, -9223372036854775808, 9999999999999999999, 18446744073709551615, 4294967295, 4294967296]", true},
      {R"(["a\"b\\c\/d\be\ff\ng\rh\ti", "an escape \n after a long run of text"])", true},
      {"[\"wide: \xc3\xa9 \xe6\xbc\xa2 \xf0\x9f\x98\x80\", \"\xc3\xa9\\n\xc3\xa9\"]", true},
      {"\"a text alone\"", true},
      {R"(["\u0041\u00e9\u6F22\ud83d\ude00", "\u0000\u001f"])", true},
      {"[\"\xc3\xa9\\u0041\xc3\xa9\"]", true},
      // Left to the general parser, which takes these ...
      {"[1.5, 1e3, -0.0]", false},
      {"[18446744073709551615, 18446744073709551616]", false},
      {"[-9223372036854775809]", false},
      {"[99999999999999999999]", false},
      // ... and refuses these, with its own message.
      {"", false},
      {"   ", false},
      {"[01]", false},
      {"[1,]", false},
      {"{\"a\":1,}", false},
      {"{,}", false},
      {"{\"a\" 1}", false},
      {"{\"a\": 1 \"b\": 2}", false},
      {"[1 2]", false},
      {"[-]", false},
      {"[--1]", false},
      {"[+1]", false},
      {"[tru]", false},
      {"[nul, 1]", false},
      {"[true1]", false},
      {"{} x", false},
      {"[1]]", false},
      {"[\"a\x01\"]", false},
      {"[\"\\x\"]", false},
      {"[\"unterminated", false},
      {"[\"\\", false},
      {"[\"\xc0\x80\"]", false},
      {"[\"\xed\xa0\x80\"]", false},
      {"[\"\xf4\x90\x80\x80\"]", false},
      {"[\"\xe6\xbc\"]", false},
      {"{\"\xff\": 1}", false},
      {R"(["\ud800"])", false},
      {R"(["\udc00"])", false},
      {R"(["\ud800\u0041"])", false},
      {R"(["\ud800\n"])", false},
      {R"(["\u00G0"])", false},
      {R"(["\u12"])", false},
      {"{\"a\": [1, {\"b\": ]}", false},
      {deep, false},
  };
  for (const Case& c : cases) {
    CAPTURE(c.json);
    CHECK(scanner_takes(c.json) == c.quick);
    // Run for refused documents too, where a half-finished scan must not show in the result.
    check_same_as_general(c.json);
  }
}

TEST_CASE("the quick JSON scanner takes every document the writer makes") {
  const auto program = store_fixtures::full_program();
  const auto json = kivo_store::encode(program, kivo_store::Encoding::Json);
  REQUIRE(json.has_value());
  CHECK(scanner_takes(*json));
  check_same_as_general(*json);
}
