// The token tape a stored document is parsed into: 16 bytes per value, object
// keys interned to small ids, text in one chunked arena, and runs of small
// unsigned array elements packed four to a token. Containers hold the index
// one past their last token, so a reader can skip them. JSON is parsed by our
// own scanner, or by nlohmann-json's SAX parser where the scanner gives up
// (nothing here builds its DOM); the binary form through our own decoder of
// the subset our writer produces.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "kivo/result.hpp"

namespace kivo_store::json {

enum class TokenKind : std::uint8_t {
  Null,
  False,
  True,
  /// `value` is the number.
  Unsigned,
  /// `value` is the number's two's-complement bits; always below zero.
  Negative,
  /// A floating-point number; its text is in the arena like a string's.
  Float,
  /// Text at arena position `value`, `extra` bytes long.
  String,
  /// A CBOR byte string; its content is not kept.
  Binary,
  /// `extra` members follow; `value` is the index one past the last token.
  Object,
  /// `extra` elements follow; `value` is the index one past the last token.
  Array,
  /// `extra` consecutive array elements, unsigned and below 2^32, packed four
  /// to a token in the tokens that follow.
  U32Run,
};

/// One value of the document. Trivial to construct, so that a new chunk of
/// tokens is not written before it is filled: tokens are always made whole.
struct Token {
  /// The kind in the low 8 bits; above it, the id + 1 of the key when the
  /// value is an object member, else 0.
  std::uint32_t kind_key;
  std::uint32_t extra;
  std::uint64_t value;

  [[nodiscard]] TokenKind kind() const noexcept { return static_cast<TokenKind>(kind_key & 0xFFU); }
  [[nodiscard]] std::uint32_t key() const noexcept { return kind_key >> 8U; }
  [[nodiscard]] bool is_container() const noexcept {
    return kind() == TokenKind::Object || kind() == TokenKind::Array;
  }
};
static_assert(sizeof(Token) == 16 && std::is_trivially_default_constructible_v<Token>);

/// Two words that with its length tell a name of up to 16 bytes apart from
/// every other such name: its first and last eight bytes (overlapping), or
/// for a shorter name its first and last four, or its first, middle and last
/// byte. Longer names agree on them only as a first check.
struct NameWords {
  std::uint64_t head = 0;
  std::uint64_t tail = 0;

  static NameWords of(std::string_view name) noexcept {
    const char* bytes = name.data();
    const std::size_t size = name.size();
    NameWords words;
    if (size >= 8) {
      std::memcpy(&words.head, bytes, 8);
      std::memcpy(&words.tail, bytes + size - 8, 8);
    } else if (size >= 4) {
      std::uint32_t first = 0;
      std::uint32_t last = 0;
      std::memcpy(&first, bytes, 4);
      std::memcpy(&last, bytes + size - 4, 4);
      words.head = first;
      words.tail = last;
    } else if (size > 0) {
      words.head = static_cast<unsigned char>(bytes[0]) |
                   (std::uint64_t{static_cast<unsigned char>(bytes[size / 2])} << 8U) |
                   (std::uint64_t{static_cast<unsigned char>(bytes[size - 1])} << 16U);
    }
    return words;
  }
  friend bool operator==(const NameWords&, const NameWords&) = default;
};

/// Whether names `left` and `right` are the same, without a library call for
/// the short names that documents use.
[[nodiscard]] inline bool same_name(std::string_view left, std::string_view right) noexcept {
  if (left.size() != right.size()) return false;
  if (left.size() > 16) return left == right;
  return NameWords::of(left) == NameWords::of(right);
}

/// The tokens, text and key names of one parsed document.
class Tape {
 public:
  static constexpr std::uint64_t CHUNK_TOKENS = std::uint64_t{1} << 16U;
  static constexpr std::size_t ARENA_CHUNK = std::size_t{1} << 20U;
  /// Keys get ids below this bound.
  static constexpr std::uint32_t MAX_KEYS = (1U << 24U) - 2U;

  [[nodiscard]] std::uint64_t size() const noexcept { return size_; }
  [[nodiscard]] Token& at(std::uint64_t index) noexcept {
    return chunks_[index / CHUNK_TOKENS][index % CHUNK_TOKENS];
  }
  [[nodiscard]] const Token& at(std::uint64_t index) const noexcept {
    return chunks_[index / CHUNK_TOKENS][index % CHUNK_TOKENS];
  }
  /// Appends `token` and returns its index.
  [[gnu::always_inline]] std::uint64_t push(const Token& token) {
    if (size_ == capacity_) add_chunk();
    at(size_) = token;
    return size_++;
  }

  /// Sizes the first chunks of tokens and text for a document of `bytes`
  /// bytes, which holds at most that many values and that much text; a small
  /// document then takes little memory. Called before the first token.
  void expect(std::size_t bytes) noexcept { expected_ = bytes; }

  /// Element `element` of the run whose token is at `run`.
  [[nodiscard]] std::uint32_t run_value(std::uint64_t run, std::uint32_t element) const noexcept {
    const Token& slot = at(run + 1 + element / 4U);
    std::uint32_t word = 0;
    std::memcpy(&word, reinterpret_cast<const char*>(&slot) + std::size_t{4} * (element % 4U), sizeof word);
    return word;
  }
  void set_run_value(std::uint64_t run, std::uint32_t element, std::uint32_t word) noexcept {
    Token& slot = at(run + 1 + element / 4U);
    std::memcpy(reinterpret_cast<char*>(&slot) + std::size_t{4} * (element % 4U), &word, sizeof word);
  }
  /// The index one past token `index` and everything it holds.
  [[nodiscard]] std::uint64_t next(std::uint64_t index) const noexcept {
    const Token& token = at(index);
    if (token.is_container()) return token.value;
    if (token.kind() == TokenKind::U32Run) return index + 1 + (std::uint64_t{token.extra} + 3U) / 4U;
    return index + 1;
  }

  /// Copies `text` into the arena and returns its position.
  std::uint64_t store_text(std::string_view text);
  [[nodiscard]] std::string_view text(const Token& token) const noexcept {
    if (token.extra == 0) return {};
    const auto chunk = static_cast<std::size_t>(token.value >> 32U);
    const auto offset = static_cast<std::size_t>(token.value & 0xFFFFFFFFU);
    return {arena_[chunk].get() + offset, token.extra};
  }

  /// Returns the id of `name`, entering it when new; fails past MAX_KEYS names.
  /// Documents repeat the same sequence of names record after record, so the
  /// name that followed the previous one last time is tried first.
  [[gnu::always_inline]] [[nodiscard]] bool intern_key(std::string_view name, std::uint32_t& id) {
    const NameWords words = NameWords::of(name);
    const std::uint32_t guess = key_after_[last_key_];
    if (guess != 0) {
      const KeyShape& shape = key_shapes_[guess - 1];
      if (shape.size == name.size() && shape.words == words &&
          (name.size() <= 16 || key_names_[guess - 1] == name)) {
        id = guess - 1;
        last_key_ = guess;
        return true;
      }
    }
    return look_up_key(name, words, id);
  }
  [[nodiscard]] std::string_view key_name(std::uint32_t id) const noexcept { return key_names_[id]; }

 private:
  /// The length and words of a key name.
  struct KeyShape {
    NameWords words;
    std::size_t size = 0;
  };
  /// One place of the key table: a name's hash and its id + 1, or 0 when free.
  struct KeySlot {
    std::uint32_t hash = 0;
    std::uint32_t id = 0;
  };

  bool look_up_key(std::string_view name, const NameWords& words, std::uint32_t& id);
  void add_chunk();
  void grow_key_table();

  std::vector<std::unique_ptr<Token[]>> chunks_;
  std::uint64_t size_ = 0;
  /// Tokens the chunks hold. The first chunk may be smaller than
  /// CHUNK_TOKENS; it is enlarged to that size before a second is added.
  std::uint64_t capacity_ = 0;
  /// The document size given to expect(), or the largest size when none was.
  std::size_t expected_ = ARENA_CHUNK;
  std::vector<std::unique_ptr<char[]>> arena_;
  std::size_t open_chunk_ = 0;
  std::size_t arena_used_ = 0;
  std::size_t arena_capacity_ = 0;
  std::vector<std::string> key_names_;
  std::vector<KeyShape> key_shapes_;
  /// By id + 1 of a key (0: none yet), the id + 1 of the key that followed it
  /// last time, or 0.
  std::vector<std::uint32_t> key_after_ = std::vector<std::uint32_t>(1);
  std::uint32_t last_key_ = 0;
  /// Open addressing with linear probing, at most half full; its size is a
  /// power of two.
  std::vector<KeySlot> key_slots_;
};

/// Nesting deeper than this is refused while parsing.
inline constexpr std::size_t MAX_DEPTH = 128;

}  // namespace kivo_store::json
