// Layouts and host results that exercise every path of profile decoding:
// both sample layouts, offsets at and past the ends, regions that overlap or
// wrap, tiles without steps, the first failing tile after good ones. Every
// decoding of a layout must agree with the layer's on each of them.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

#include "kivo_runtime/profile_layout.hpp"

namespace kivo_testing {

/// One decoding: a layout, the host result it reads and the clock.
struct DecodingCase {
  std::string what;
  kivo_runtime::ProfileLayout layout;
  std::vector<std::uint8_t> output;
  std::uint64_t clock_hz = 0;
};

/// The steps `names`, numbered in order, alternating between two kinds and
/// annotated so that some steps share their metadata and some do not.
inline std::vector<kivo_package::ProfileStep> decoding_steps(std::initializer_list<const char*> names) {
  std::vector<kivo_package::ProfileStep> steps;
  for (const char* name : names) {
    kivo_package::ProfileStep step;
    step.local_index = static_cast<std::uint32_t>(steps.size());
    step.phase = static_cast<std::uint32_t>(steps.size() / 2);
    step.operation = name;
    step.kind = steps.size() % 2 == 0 ? kivo_package::ProfileStepKind::Synchronization
                                      : kivo_package::ProfileStepKind::Compute;
    step.kernel = step.kind == kivo_package::ProfileStepKind::Compute ? "add_f16" : "";
    step.metadata = {{"layer", std::to_string(steps.size() % 3)}};
    steps.push_back(step);
  }
  return steps;
}

/// The host result holding `words` little-endian, after `padding` zero bytes.
inline std::vector<std::uint8_t> decoding_words(std::initializer_list<std::uint32_t> words, std::size_t padding = 0) {
  std::vector<std::uint8_t> bytes(padding, 0);
  for (const std::uint32_t word : words) {
    for (unsigned shift = 0; shift < 32; shift += 8) bytes.push_back(static_cast<std::uint8_t>(word >> shift));
  }
  return bytes;
}

/// The cases, decoding and failing alike.
inline std::vector<DecodingCase> decoding_cases() {
  using kivo_runtime::ProfileLayout;
  using kivo_runtime::ProfileTileLayout;
  constexpr std::uint64_t top = std::numeric_limits<std::uint64_t>::max();
  const auto ab = decoding_steps({"a", "b"});
  std::vector<DecodingCase> cases = {
      {"separate samples", ProfileLayout{0, {ProfileTileLayout{3, 0, ab, false}}}, decoding_words({11, 23, 47, 50}), 1'000'000},
      {"boundary samples", ProfileLayout{0, {ProfileTileLayout{7, 0, ab, true}}}, decoding_words({11, 23, 47}), 1'500'000'000},
      {"a word at an odd byte", ProfileLayout{0, {ProfileTileLayout{0, 1, decoding_steps({"only"}), true}}},
       {0xFF, 0x0B, 0x00, 0x00, 0x00, 0x78, 0x56, 0x34, 0x12}, 0},
      {"output offset and overlapping regions",
       ProfileLayout{16, {ProfileTileLayout{1, 4, decoding_steps({"a"}), false},
                          ProfileTileLayout{2, 8, decoding_steps({"b", "c"}), true}}},
       decoding_words({0, 0, 0, 0, 99, 5, 6, 7, 8}), 0},
      {"tiles repeating each other's steps",
       ProfileLayout{0, {ProfileTileLayout{0, 0, ab, true}, ProfileTileLayout{1, 12, decoding_steps({"b", "a", "c"}), true},
                         ProfileTileLayout{2, 0, ab, false}}},
       decoding_words({1, 2, 3, 4, 5, 6, 7, 8}), 9},
      {"no steps, separate, at the end of the area", ProfileLayout{0, {ProfileTileLayout{0, 8, {}, false}}},
       std::vector<std::uint8_t>(8), 0},
      {"no steps, boundary, last word", ProfileLayout{0, {ProfileTileLayout{0, 4, {}, true}}}, std::vector<std::uint8_t>(8), 0},
      {"no steps, boundary, at the end of the area", ProfileLayout{0, {ProfileTileLayout{0, 8, {}, true}}},
       std::vector<std::uint8_t>(8), 0},
      {"no steps, separate, past the end", ProfileLayout{0, {ProfileTileLayout{0, 9, {}, false}}}, std::vector<std::uint8_t>(8), 0},
      {"output offset at the end, no tiles", ProfileLayout{12, {}}, std::vector<std::uint8_t>(12), 7},
      {"output offset one past the end", ProfileLayout{13, {}}, std::vector<std::uint8_t>(12), 7},
      {"output offset at the top", ProfileLayout{top, {}}, std::vector<std::uint8_t>(12), 7},
      {"output offset into nothing", ProfileLayout{1, {}}, {}, 0},
      {"separate samples one word short", ProfileLayout{0, {ProfileTileLayout{0, 0, ab, false}}}, decoding_words({11, 23, 47}), 0},
      {"boundary samples one byte short", ProfileLayout{0, {ProfileTileLayout{0, 1, ab, true}}}, decoding_words({11, 23, 47}), 0},
      {"file offset far past the area", ProfileLayout{0, {ProfileTileLayout{0, 1ULL << 40U, ab, true}}},
       decoding_words({11, 23, 47}), 0},
      {"file offset whose sum with the length wraps", ProfileLayout{0, {ProfileTileLayout{0, top - 7, ab, true}}},
       decoding_words({11, 23, 47}), 0},
      {"the first failing tile after one that fits",
       ProfileLayout{0, {ProfileTileLayout{0, 0, decoding_steps({"fits"}), true},
                         ProfileTileLayout{1, 4, decoding_steps({"a", "b", "c"}), true}}},
       decoding_words({1, 2, 3}), 0},
  };
  return cases;
}

}  // namespace kivo_testing
