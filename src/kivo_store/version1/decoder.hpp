// The decoder of the binary stored form: the subset of CBOR that our writer
// produces (unsigned and negative integers, text strings, definite-length
// arrays and maps with text keys, false, true, null, and floats), read into a
// token tape without recursion. Everything else is refused with the byte
// where it stands.
#pragma once

#include <string_view>

#include "kivo/result.hpp"
#include "kivo_store/json/tape.hpp"

namespace kivo_store::version1 {

/// Decodes the binary document in `bytes` into `tape`. Fails with "{source}:
/// malformed binary document at byte {n}: {what}", counting bytes from 1 and,
/// for input that ends too early, naming the byte one past its end; with
/// "{source}: nesting deeper than 128 levels"; and as the tape builder does.
/// Lengths claimed by the document are only counted down, never allocated.
[[nodiscard]] kivo::Result<void> parse_binary(std::string_view bytes, std::string_view source, json::Tape& tape);

}  // namespace kivo_store::version1
