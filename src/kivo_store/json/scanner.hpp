// The quick way of parsing a JSON document into a tape: one pass over the
// bytes that hands the tape builder the same events, in the same order, as
// the general parser would. It takes the JSON our writer makes (objects,
// arrays, text with its escapes, integers and literals) and gives up on
// everything else: a fault of any kind, a number with a fraction or exponent
// or past 64 bits, a byte-order mark. The caller then parses
// the document with the general parser, which also names the place of any
// fault, so giving up never changes a result or a message.
#pragma once

#include <string_view>

#include "kivo_store/json/tape_builder.hpp"

namespace kivo_store::json {

/// Parses the JSON document in `bytes` into `builder`'s tape. True when the
/// whole document was taken; false when it gave up, leaving the tape
/// partly built, to be thrown away.
[[nodiscard]] bool scan_json(std::string_view bytes, TapeBuilder& builder);

}  // namespace kivo_store::json
