// One pass over a JSON document in the shape our writer gives it, handing
// each value to the tape builder. Pretty-printed documents are mostly
// indentation and short texts, so both are skipped eight bytes at a time.
#include "kivo_store/json/scanner.hpp"

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "kivo_io/text.hpp"

namespace kivo_store::json {

namespace {

constexpr std::uint64_t EVERY_BYTE = 0x0101010101010101U;
constexpr std::uint64_t HIGH_BITS = 0x8080808080808080U;

constexpr bool is_space(char c) noexcept { return c == ' ' || c == '\n' || c == '\r' || c == '\t'; }

/// Bytes that end a plain run of text: the closing quote, a backslash, a
/// control character (which JSON text may not hold as it is) and the bytes
/// of a multi-byte UTF-8 sequence, which are checked.
constexpr std::array<bool, 256> ENDS_RUN = [] {
  std::array<bool, 256> ends{};
  for (std::size_t byte = 0; byte < ends.size(); ++byte) ends[byte] = byte < 0x20 || byte == '"' || byte == '\\' || byte >= 0x80;
  return ends;
}();

/// Whether any of the eight bytes of `word` ends a plain run of text.
constexpr bool word_ends_run(std::uint64_t word) noexcept {
  const auto has_zero = [](std::uint64_t bytes) { return (bytes - EVERY_BYTE) & ~bytes & HIGH_BITS; };
  const std::uint64_t control = (word - EVERY_BYTE * 0x20U) & ~word & HIGH_BITS;
  return ((control | has_zero(word ^ (EVERY_BYTE * '"')) | has_zero(word ^ (EVERY_BYTE * '\\')) | (word & HIGH_BITS))) != 0;
}

class Scanner {
 public:
  Scanner(std::string_view bytes, TapeBuilder& builder)
      : at_(bytes.data()), end_(bytes.data() + bytes.size()), builder_(builder) {}

  bool document() {
    skip_space();
    if (!value()) return false;
    // After each value: the next member or element of the innermost open
    // container, or its end.
    while (depth_ > 0) {
      skip_space();
      if (at_ == end_) return false;
      const char next = *at_++;
      const bool object = in_object_[depth_ - 1];
      if (next == ',') {
        skip_space();
        if (object && !member_key()) return false;
        if (!value()) return false;
      } else if (next == (object ? '}' : ']')) {
        builder_.end_container();
        --depth_;
      } else {
        return false;
      }
    }
    skip_space();
    return at_ == end_;
  }

 private:
  /// One value. A container is opened and its first member or element read
  /// in turn; document() reads the rest.
  bool value() {
    for (;;) {
      if (at_ == end_) return false;
      switch (*at_) {
        case '{':
        case '[': {
          const bool object = *at_ == '{';
          ++at_;
          // The builder refuses nesting past MAX_DEPTH, so in_object_ holds it.
          if (!(object ? builder_.start_object() : builder_.start_array())) return false;
          skip_space();
          if (at_ != end_ && *at_ == (object ? '}' : ']')) {
            ++at_;
            return builder_.end_container();
          }
          in_object_[depth_++] = object;
          if (object && !member_key()) return false;
          continue;
        }
        case '"':
          return text(false);
        case 't':
          return word("true") && builder_.boolean(true);
        case 'f':
          return word("false") && builder_.boolean(false);
        case 'n':
          return word("null") && builder_.null();
        default:
          return number();
      }
    }
  }

  /// A member's name, the colon and the space around it.
  bool member_key() {
    if (at_ == end_ || *at_ != '"' || !text(true)) return false;
    skip_space();
    if (at_ == end_ || *at_ != ':') return false;
    ++at_;
    skip_space();
    return true;
  }

  /// A text from its opening quote: a member's name when `key`, else a value.
  bool text(bool key) {
    ++at_;
    const char* const start = at_;
    bool multibyte = false;
    for (;;) {
      skip_plain();
      if (at_ == end_) return false;
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') return escaped_text(start, key, multibyte);
      if (byte < 0x20) return false;
      multibyte = true;
      ++at_;
    }
    const std::string_view content(start, static_cast<std::size_t>(at_ - start));
    ++at_;
    return deliver(content, key, multibyte);
  }

  /// The rest of a text that holds an escape; `at_` is at its first backslash.
  bool escaped_text(const char* start, bool key, bool multibyte) {
    unescaped_.assign(start, at_);
    for (;;) {
      const auto byte = static_cast<unsigned char>(*at_);
      if (byte == '"') break;
      if (byte == '\\') {
        if (++at_ == end_) return false;
        if (*at_ == 'u') {
          if (!code_point()) return false;
        } else {
          char escaped = 0;
          switch (*at_) {
            case '"': escaped = '"'; break;
            case '\\': escaped = '\\'; break;
            case '/': escaped = '/'; break;
            case 'b': escaped = '\b'; break;
            case 'f': escaped = '\f'; break;
            case 'n': escaped = '\n'; break;
            case 'r': escaped = '\r'; break;
            case 't': escaped = '\t'; break;
            default: return false;
          }
          unescaped_.push_back(escaped);
        }
      } else if (byte < 0x20) {
        return false;
      } else {
        multibyte = true;
        unescaped_.push_back(static_cast<char>(byte));
      }
      ++at_;
      const char* const run = at_;
      skip_plain();
      if (at_ == end_) return false;
      unescaped_.append(run, at_);
    }
    ++at_;
    return deliver(unescaped_, key, multibyte);
  }

  /// A \u escape from its 'u', with the low half that must follow a high
  /// surrogate; appends the code point in UTF-8 and leaves `at_` on the
  /// escape's last digit. A surrogate out of its pair gives up.
  bool code_point() {
    std::uint32_t code = 0;
    if (!hex_digits(code)) return false;
    if (code >= 0xDC00U && code <= 0xDFFFU) return false;
    if (code >= 0xD800U && code <= 0xDBFFU) {
      std::uint32_t low = 0;
      if (end_ - at_ < 3 || at_[1] != '\\' || at_[2] != 'u') return false;
      at_ += 2;
      if (!hex_digits(low) || low < 0xDC00U || low > 0xDFFFU) return false;
      code = 0x10000U + ((code - 0xD800U) << 10U) + (low - 0xDC00U);
    }
    const auto byte = [](std::uint32_t bits) { return static_cast<char>(bits); };
    if (code < 0x80U) {
      unescaped_.push_back(byte(code));
    } else if (code < 0x800U) {
      unescaped_.push_back(byte(0xC0U | code >> 6U));
      unescaped_.push_back(byte(0x80U | (code & 0x3FU)));
    } else if (code < 0x10000U) {
      unescaped_.push_back(byte(0xE0U | code >> 12U));
      unescaped_.push_back(byte(0x80U | (code >> 6U & 0x3FU)));
      unescaped_.push_back(byte(0x80U | (code & 0x3FU)));
    } else {
      unescaped_.push_back(byte(0xF0U | code >> 18U));
      unescaped_.push_back(byte(0x80U | (code >> 12U & 0x3FU)));
      unescaped_.push_back(byte(0x80U | (code >> 6U & 0x3FU)));
      unescaped_.push_back(byte(0x80U | (code & 0x3FU)));
    }
    return true;
  }

  /// The four hex digits after the 'u' at `at_`; leaves `at_` on the last.
  bool hex_digits(std::uint32_t& code) {
    if (end_ - at_ < 5) return false;
    for (int digit = 0; digit < 4; ++digit) {
      const char c = *++at_;
      std::uint32_t value = 0;
      if (c >= '0' && c <= '9') {
        value = static_cast<std::uint32_t>(c - '0');
      } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'f') {
        value = static_cast<std::uint32_t>((c | 0x20) - 'a' + 10);
      } else {
        return false;
      }
      code = code << 4U | value;
    }
    return true;
  }

  bool deliver(std::string_view content, bool key, bool multibyte) {
    if (multibyte && kivo_io::utf8_error_at(content) != std::string_view::npos) return false;
    return key ? builder_.key(content) : builder_.string(content);
  }

  /// An integer that fits 64 bits (signed when negative); anything else gives up.
  bool number() {
    const bool negative = *at_ == '-';
    if (negative) ++at_;
    if (at_ == end_) return false;
    std::uint64_t magnitude = 0;
    if (*at_ == '0') {
      ++at_;
    } else if (*at_ >= '1' && *at_ <= '9') {
      const char* const first = at_;
      for (; at_ != end_ && static_cast<unsigned>(*at_ - '0') < 10U; ++at_) {
        const auto digit = static_cast<unsigned>(*at_ - '0');
        if (at_ - first < 19) {
          magnitude = magnitude * 10 + digit;
        } else if (__builtin_mul_overflow(magnitude, std::uint64_t{10}, &magnitude) ||
                   __builtin_add_overflow(magnitude, std::uint64_t{digit}, &magnitude)) {
          return false;
        }
      }
    } else {
      return false;
    }
    if (at_ != end_ && (*at_ == '.' || *at_ == 'e' || *at_ == 'E' || static_cast<unsigned>(*at_ - '0') < 10U)) {
      return false;
    }
    // A negative zero is the integer 0, as the general parser has it.
    if (!negative || magnitude == 0) return builder_.number_unsigned(magnitude);
    if (magnitude > std::uint64_t{1} << 63U) return false;
    return builder_.negative(~magnitude + 1);
  }

  bool word(std::string_view expected) {
    if (static_cast<std::size_t>(end_ - at_) < expected.size() ||
        std::memcmp(at_, expected.data(), expected.size()) != 0) {
      return false;
    }
    at_ += expected.size();
    return true;
  }

  void skip_plain() {
    while (end_ - at_ >= 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, at_, 8);
      if (word_ends_run(word)) break;
      at_ += 8;
    }
    while (at_ != end_ && !ENDS_RUN[static_cast<unsigned char>(*at_)]) ++at_;
  }

  void skip_space() {
    while (at_ != end_) {
      if (end_ - at_ >= 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, at_, 8);
        if (word == EVERY_BYTE * ' ') {
          at_ += 8;
          continue;
        }
      }
      if (!is_space(*at_)) return;
      ++at_;
    }
  }

  const char* at_;
  const char* const end_;
  TapeBuilder& builder_;
  /// Whether each open container is an object.
  std::array<bool, MAX_DEPTH> in_object_{};
  std::size_t depth_ = 0;
  std::string unescaped_;
};

}  // namespace

bool scan_json(std::string_view bytes, TapeBuilder& builder) { return Scanner(bytes, builder).document(); }

}  // namespace kivo_store::json
