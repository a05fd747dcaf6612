// The JSON side of parsing: the quick scanner for the documents our writer
// makes, and nlohmann-json's SAX parser for everything else, whose events a
// handler passes on to the tape builder. nlohmann-json's DOM is never built.
#include "kivo_store/json/parsing.hpp"

#include <cstdint>
#include <exception>
#include <new>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "kivo_store/json/scanner.hpp"
#include "kivo_store/json/tape_builder.hpp"

namespace kivo_store::json {

namespace {

using json = nlohmann::json;

/// Hands nlohmann-json's SAX events of a JSON document on to the tape builder.
class JsonEvents {
 public:
  explicit JsonEvents(TapeBuilder& builder) : builder_(builder) {}

  /// The message of a syntax error, when the parser reported one.
  std::string error;

  bool null() { return builder_.null(); }
  bool boolean(bool value) { return builder_.boolean(value); }
  bool number_integer(json::number_integer_t value) {
    if (value >= 0) return builder_.number_unsigned(static_cast<std::uint64_t>(value));
    return builder_.negative(static_cast<std::uint64_t>(value));
  }
  bool number_unsigned(json::number_unsigned_t value) { return builder_.number_unsigned(value); }
  bool number_float(json::number_float_t value, const json::string_t& text) {
    return builder_.number_float(value, text);
  }
  bool string(json::string_t& value) { return builder_.string(value); }
  bool binary(json::binary_t& /*value*/) { return builder_.binary(); }
  bool start_object(std::size_t /*claimed*/) { return builder_.start_object(); }
  bool end_object() { return builder_.end_container(); }
  bool start_array(std::size_t /*claimed*/) { return builder_.start_array(); }
  bool end_array() { return builder_.end_container(); }
  bool key(json::string_t& name) { return builder_.key(name); }

  bool parse_error(std::size_t position, const std::string& /*last_token*/, const nlohmann::detail::exception& ex) {
    // nlohmann's text reads "[json.exception.parse_error.101] parse error at
    // line 1, column 5: syntax error ..."; keep what follows the location.
    std::string_view what = ex.what();
    if (const auto at = what.find("parse error"); at != std::string_view::npos) {
      if (const auto colon = what.find(": ", at); colon != std::string_view::npos) what.remove_prefix(colon + 2);
    }
    error = fmt::format("malformed JSON at byte {}: {}", position, what);
    return false;
  }

 private:
  TapeBuilder& builder_;
};

}  // namespace

kivo::Result<void> parse_json_general(std::string_view bytes, std::string_view source, Tape& tape) {
  TapeBuilder builder(tape, source);
  JsonEvents events(builder);
  try {
    if (json::sax_parse(bytes.data(), bytes.data() + bytes.size(), &events, json::input_format_t::json, /*strict=*/true)) {
      return {};
    }
    if (!events.error.empty()) return kivo::fail("{}: {}", source, events.error);
    if (builder.error.empty()) return kivo::fail("{}: malformed document", source);
    return kivo::fail_with(std::move(builder.error));
  } catch (const std::bad_alloc&) {
    return kivo::fail("{}: out of memory while parsing", source);
  } catch (const std::exception& ex) {
    return kivo::fail("{}: malformed document: {}", source, ex.what());
  }
}

kivo::Result<void> parse_json(std::string_view bytes, std::string_view source, Tape& tape) {
  // The quick scanner takes the documents our writer makes; on anything
  // else its partial tape is thrown away and the general parser below names
  // the fault, or takes what the scanner left to it.
  try {
    TapeBuilder quick(tape, source);
    if (scan_json(bytes, quick)) return {};
  } catch (const std::bad_alloc&) {
    // Reported by the general parser, should it run out too.
  }
  tape = Tape();
  tape.expect(bytes.size());
  return parse_json_general(bytes, source, tape);
}

}  // namespace kivo_store::json
