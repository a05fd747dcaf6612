// Fuzzes the quick JSON scanner against the general parser: on any bytes,
// parsing must give what the general parser alone gives, the same tokens,
// texts and key names, or the same message.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.hpp"
#include "kivo_store/json/parsing.hpp"

// Parses the same bytes into two separate tapes, compares the outcomes first and then walks both
// tapes with one index.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using kivo_store::json::TokenKind;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  kivo_store::json::Tape quick;
  kivo_store::json::Tape general;
  quick.expect(size);
  general.expect(size);
  const auto parsed = kivo_store::json::parse_json(bytes, "fuzz", quick);
  const auto expected = kivo_store::json::parse_json_general(bytes, "fuzz", general);
  // Must come before the error comparison, which tests only the general result and then reads the
  // error of both.
  kivo_fuzz::require(parsed.has_value() == expected.has_value(), "both parsers accept or both refuse");
  if (!expected) {
    kivo_fuzz::require(parsed.error().message == expected.error().message, "both parsers give the same message");
    return 0;
  }
  // Equal sizes let an index taken from the quick tape be used on the general one.
  kivo_fuzz::require(quick.size() == general.size(), "both tapes hold as many tokens");
  // A container advances by one, into its contents, so nested tokens are compared too; any other
  // token is passed with next, which skips whatever entries belong to it.
  for (std::uint64_t i = 0; i < quick.size(); i = quick.at(i).is_container() ? i + 1 : quick.next(i)) {
    const auto& left = quick.at(i);
    const auto& right = general.at(i);
    kivo_fuzz::require(left.kind_key == right.kind_key && left.extra == right.extra, "the same token");
    // Keys are stored one above their index, with 0 for no key: key 1 is looked up as name 0.
    if (left.key() != 0) {
      kivo_fuzz::require(quick.key_name(left.key() - 1) == general.key_name(right.key() - 1), "the same key");
    }
    // Strings and floats are compared by their text alone; their value fields are not required to
    // match.
    if (left.kind() == TokenKind::String || left.kind() == TokenKind::Float) {
      kivo_fuzz::require(quick.text(left) == general.text(right), "the same text");
    } else if (left.kind() == TokenKind::U32Run) {
      // For a run, extra is the number of elements, already found equal on both tapes.
      for (std::uint32_t element = 0; element < left.extra; ++element) {
        kivo_fuzz::require(quick.run_value(i, element) == general.run_value(i, element), "the same run");
      }
    } else {
      kivo_fuzz::require(left.value == right.value, "the same value");
    }
  }
  return 0;
}
