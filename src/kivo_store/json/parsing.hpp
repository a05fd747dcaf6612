// Parsing a JSON document into a tape: the quick scanner when it takes the
// document, else the general parser, which names the place of any fault.
#pragma once

#include <string_view>

#include "kivo/result.hpp"
#include "kivo_store/json/tape.hpp"

namespace kivo_store::json {

/// Parses the JSON document in `bytes` into the empty `tape`. Fails with
/// "{source}: malformed JSON at byte {n}: {what}", "{source}: nesting deeper
/// than 128 levels" or the tape builder's other messages.
[[nodiscard]] kivo::Result<void> parse_json(std::string_view bytes, std::string_view source, Tape& tape);

/// The same through nlohmann-json's SAX parser alone; the quick scanner's
/// results are checked against it.
[[nodiscard]] kivo::Result<void> parse_json_general(std::string_view bytes, std::string_view source, Tape& tape);

}  // namespace kivo_store::json
