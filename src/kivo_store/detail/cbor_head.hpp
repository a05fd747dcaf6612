// The head of a CBOR item (RFC 8949): its initial byte split into the major
// type and the additional information, and the argument that follows. Both
// binary readers (the compact form's and version 1's) take heads from here
// and give their own messages for what they refuse.
#pragma once

#include <cstddef>
#include <cstdint>

namespace kivo_store::detail {

struct CborHead {
  unsigned char initial = 0;
  unsigned major = 0;
  unsigned info = 0;
  /// The argument; 0 for additional information 28 to 31, which has none.
  std::uint64_t argument = 0;
};

/// How reading a head went.
enum class HeadRead : std::uint8_t {
  Read,
  /// There was no byte to read.
  NoInput,
  /// The input ends inside the argument.
  CutArgument,
};

/// Reads the head at `at`, which must lie before `end`, and moves `at` past it.
inline HeadRead read_cbor_head(const unsigned char*& at, const unsigned char* end, CborHead& head) noexcept {
  if (at == end) return HeadRead::NoInput;
  head.initial = *at++;
  head.major = head.initial >> 5U;
  head.info = head.initial & 31U;
  if (head.info < 24 || head.info > 27) {
    head.argument = head.info < 24 ? head.info : 0;
    return HeadRead::Read;
  }
  const std::size_t width = std::size_t{1} << (head.info - 24);
  if (static_cast<std::size_t>(end - at) < width) return HeadRead::CutArgument;
  std::uint64_t argument = 0;
  for (std::size_t i = 0; i < width; ++i) argument = argument << 8U | at[i];
  head.argument = argument;
  at += width;
  return HeadRead::Read;
}

}  // namespace kivo_store::detail
