// Copies touching the bytes an f143 block conversion touches, as its floor.
#pragma once

#include <cstddef>
#include <cstdint>

namespace f143_floor {

/// Writes the top byte of each of `count` words: 4 bytes read, 1 written per value.
void narrow_words(const std::uint32_t* words, std::size_t count, std::uint8_t* bytes);

/// Writes each of `count` bytes widened to a word: 1 byte read, 4 written per value.
void widen_bytes(const std::uint8_t* bytes, std::size_t count, std::uint32_t* words);

}  // namespace f143_floor
