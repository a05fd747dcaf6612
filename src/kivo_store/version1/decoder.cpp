// Decoding the binary stored form. Items are read straight from the bytes of
// the document; a head close to the end takes a slower path that checks each
// byte is there. Open arrays and maps live on an explicit stack of the
// elements each still expects.
#include "kivo_store/version1/decoder.hpp"

#include "kivo_store/detail/cbor_head.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <exception>
#include <limits>
#include <new>
#include <string>

#include <fmt/format.h>

#include "kivo_store/json/tape_builder.hpp"

namespace kivo_store::version1 {

namespace {

// CBOR writes a negative number as an argument n standing for -1 - n, so n = 2^63 - 1 gives -2^63,
// the lowest std::int64_t; a larger argument has no signed 64-bit value.
constexpr std::uint64_t MOST_NEGATIVE_ARGUMENT = std::numeric_limits<std::int64_t>::max();

/// The value of the IEEE half-precision number with bits `half`.
double half_to_double(std::uint64_t half) {
  const auto exponent = static_cast<int>((half >> 10U) & 0x1FU);
  const auto mantissa = static_cast<double>(half & 0x3FFU);
  double magnitude = 0;
  // Exponent 0 has no implicit leading bit, so the mantissa counts steps of 2^-24: 0x0001 gives
  // about 5.96e-08 and 0x0000 gives zero.
  if (exponent == 0) {
    magnitude = std::ldexp(mantissa, -24);
  } else if (exponent == 31) {
    magnitude = mantissa == 0 ? std::numeric_limits<double>::infinity() : std::numeric_limits<double>::quiet_NaN();
  } else {
    // Adding 1024 restores the implicit leading bit, and 25 is the bias of 15 plus the 10 mantissa
    // bits. For 0x3E00 the exponent is 15 and the mantissa 512, so 1536 * 2^-10 = 1.5.
    magnitude = std::ldexp(mantissa + 1024, exponent - 25);
  }
  // The sign goes on last, so 0x8000 keeps its sign as -0.0.
  return (half & 0x8000U) != 0 ? -magnitude : magnitude;
}

// Reads one document, once. Each reading step returns false at the first failure and its caller
// passes that up untouched. The reason lies either in error_, set through fail(), or in
// builder_.error when a builder call refused the item.
class BinaryDecoder {
 public:
  BinaryDecoder(std::string_view bytes, std::string_view source, json::Tape& tape)
      : builder_(tape, source),
        source_(source),
        start_(reinterpret_cast<const unsigned char*>(bytes.data())),
        pos_(start_),
        end_(start_ + bytes.size()) {}

  kivo::Result<void> run() {
    if (document()) return {};
    // Every message given to fail() has text in it, so an empty error_ means the builder refused.
    // Its error is handed on as it is, without a byte number.
    if (!error_.empty()) {
      return kivo::fail("{}: malformed binary document at byte {}: {}", source_, error_at_, error_);
    }
    return kivo::fail_with(std::move(builder_.error));
  }

 private:
  /// An open array or map and how many elements (or members) it still expects.
  struct Level {
    // For a map this counts pairs: one step down covers a key and its value.
    std::uint64_t left = 0;
    bool map = false;
  };

  /// The head of an item and the number of its initial byte.
  struct Head : detail::CborHead {
    // Taken before the head is read, so an error names the start of the item rather than the byte
    // after its head.
    std::uint64_t at = 0;
  };

  // Reads the root, then keeps serving the innermost open level until none is left. For 0x82 0x01
  // 0x80 the root opens a level of 2, the integer leaves 1, the empty array pushes a level of 0
  // that closes at once, and then the outer level closes too.
  bool document() {
    if (!value()) return false;
    while (depth_ > 0) {
      Level& level = levels_[depth_ - 1];
      // Tested before anything is read, so an empty array or map closes without taking a byte.
      if (level.left == 0) {
        builder_.end_container();
        --depth_;
        continue;
      }
      // Counted off first because value() may push a level of its own; when that one closes, this
      // count already excludes it.
      --level.left;
      if (level.map && !key()) return false;
      if (!value()) return false;
    }
    // A document is exactly one item. Past this line at least one byte is left, so reading *pos_
    // for the message stays inside the input.
    if (pos_ == end_) return true;
    return fail(number_of(pos_), fmt::format("expected end of input, found byte 0x{:02X}", *pos_));
  }

  bool value() {
    Head head;
    if (!read_head(head, "a value")) return false;
    switch (head.major) {
      case 0:
        return definite(head) && builder_.number_unsigned(head.argument);
      case 1:
        if (!definite(head)) return false;
        if (head.argument > MOST_NEGATIVE_ARGUMENT) {
          return fail(head.at, fmt::format("negative integer below -9223372036854775808 (initial byte 0x{:02X})",
                                           head.initial));
        }
        // -1 - n in two's complement.
        return builder_.negative(~head.argument);
      case 2:
        return fail(head.at, fmt::format("unsupported byte string (initial byte 0x{:02X})", head.initial));
      case 3: {
        std::string_view text;
        return definite(head) && read_text(head.argument, text) && builder_.string(text);
      }
      case 4:
      case 5:
        return definite(head) && open(head);
      case 6:
        return fail(head.at, fmt::format("unsupported tag (initial byte 0x{:02X})", head.initial));
      default:
        return simple(head);
    }
  }

  bool key() {
    Head head;
    if (!read_head(head, "a key")) return false;
    // The major type is checked before the length form, so an indefinite-length array as a key is
    // reported as a wrong key, while an indefinite-length text gets as far as definite().
    if (head.major != 3) {
      return fail(head.at, fmt::format("expected a text key, found initial byte 0x{:02X}", head.initial));
    }
    std::string_view text;
    return definite(head) && read_text(head.argument, text) && builder_.key(text);
  }

  /// Refuses the additional information that gives no definite argument.
  bool definite(const Head& head) {
    if (head.info < 28) return true;
    // Integers have no indefinite form, so 0x1F counts as reserved while 0x9F is an indefinite
    // length. For major type 7, simple() handles 31 itself and comes here only for 28 to 30.
    if (head.info == 31 && head.major >= 2) {
      return fail(head.at, fmt::format("unsupported indefinite length (initial byte 0x{:02X})", head.initial));
    }
    return fail(head.at, fmt::format("reserved additional information (initial byte 0x{:02X})", head.initial));
  }

  bool open(const Head& head) {
    const bool map = head.major == 5;
    if (!(map ? builder_.start_object() : builder_.start_array())) return false;
    if (depth_ == levels_.size()) {
      // The builder refuses this nesting first; kept so the stack never overflows.
      return fail(head.at, fmt::format("nesting deeper than {} levels", json::MAX_DEPTH));
    }
    // The claimed count is not compared with the bytes left; one that is too large fails later,
    // when a key or value finds no input.
    levels_[depth_++] = Level{head.argument, map};
    return true;
  }

  bool simple(const Head& head) {
    switch (head.info) {
      case 20: return builder_.boolean(false);
      case 21: return builder_.boolean(true);
      case 22: return builder_.null();
      case 25: return builder_.number_float(half_to_double(head.argument), {});
      case 26: {
        // The argument holds the float's bits in its low half. Copying them with memcpy
        // reinterprets them without breaking aliasing rules, and widening to double is exact.
        const auto bits = static_cast<std::uint32_t>(head.argument);
        float number = 0;
        std::memcpy(&number, &bits, sizeof number);
        return builder_.number_float(static_cast<double>(number), {});
      }
      case 27: {
        double number = 0;
        std::memcpy(&number, &head.argument, sizeof number);
        return builder_.number_float(number, {});
      }
      case 28:
      case 29:
      case 30: return definite(head);
      case 31:
        return fail(head.at, fmt::format("unexpected break stop code (initial byte 0x{:02X})", head.initial));
      // Takes in the unassigned values, undefined (23) and the one-byte form (24).
      default:
        return fail(head.at, fmt::format("unsupported simple value (initial byte 0x{:02X})", head.initial));
    }
  }

  // -------------------------------------------------------------------------
  // Input
  // -------------------------------------------------------------------------

  [[nodiscard]] std::size_t available() const noexcept { return static_cast<std::size_t>(end_ - pos_); }

  /// The number, counted from 1, of the byte at `at`.
  [[nodiscard]] std::uint64_t number_of(const unsigned char* at) const noexcept {
    return static_cast<std::uint64_t>(at - start_) + 1;
  }

  /// The number of the first byte past the end of the input, once it is reached.
  [[nodiscard]] std::uint64_t end_number() const noexcept { return number_of(end_); }

  bool read_head(Head& head, std::string_view expected) {
    head.at = number_of(pos_);
    switch (detail::read_cbor_head(pos_, end_, head)) {
      case detail::HeadRead::Read: return true;
      case detail::HeadRead::NoInput:
        return fail(end_number(), fmt::format("unexpected end of input, expected {}", expected));
      case detail::HeadRead::CutArgument:
        return fail(end_number(),
                    fmt::format("unexpected end of input in the argument of initial byte 0x{:02X}", head.initial));
    }
    return true;
  }

  /// Reads a text of `length` bytes.
  bool read_text(std::uint64_t length, std::string_view& text) {
    // Compared in 64 bits before the cast and the pointer step, so a claim of 2^60 bytes can't
    // carry pos_ past end_.
    if (length > available()) return fail(end_number(), "unexpected end of input inside a text");
    // A view into the input, not a copy; nothing here checks that the bytes are UTF-8.
    text = std::string_view(reinterpret_cast<const char*>(pos_), static_cast<std::size_t>(length));
    pos_ += length;
    return true;
  }

  // Returns false so that a caller can record an error and leave in one statement.
  bool fail(std::uint64_t at, std::string message) {
    error_at_ = at;
    error_ = std::move(message);
    return false;
  }

  json::TapeBuilder builder_;
  std::string_view source_;
  const unsigned char* start_;
  const unsigned char* pos_;
  const unsigned char* end_;
  // The first depth_ entries are the open containers, innermost last; entries beyond are stale.
  std::array<Level, json::MAX_DEPTH> levels_{};
  std::size_t depth_ = 0;
  std::uint64_t error_at_ = 0;
  std::string error_;
};

}  // namespace

kivo::Result<void> parse_binary(std::string_view bytes, std::string_view source, json::Tape& tape) {
  try {
    return BinaryDecoder(bytes, source, tape).run();
  } catch (const std::bad_alloc&) {
    return kivo::fail("{}: out of memory while parsing", source);
  } catch (const std::exception& ex) {
    return kivo::fail("{}: malformed document: {}", source, ex.what());
  }
}

}  // namespace kivo_store::version1
