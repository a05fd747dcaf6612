// Builds a token tape from the events of a document parser: scalars, keys and
// the opening and closing of containers. The JSON parser's handler and the
// binary decoder both drive it; it refuses nesting past MAX_DEPTH and counts
// that do not fit the tape.
#pragma once

#include <cstdint>
#include <iterator>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kivo_store/json/tape.hpp"

namespace kivo_store::json {

/// Turns parse events into tokens. A false return means the document is
/// refused; `error` then holds the message, with the source in front.
class TapeBuilder {
 public:
  TapeBuilder(Tape& tape, std::string_view source) : tape_(tape), source_(source) { stack_.reserve(MAX_DEPTH); }

  std::string error;

  bool null() { return scalar(TokenKind::Null, 0, 0); }
  bool boolean(bool value) { return scalar(value ? TokenKind::True : TokenKind::False, 0, 0); }
  /// A number below zero, given as its two's-complement bits.
  bool negative(std::uint64_t bits) { return scalar(TokenKind::Negative, 0, bits); }
  [[gnu::always_inline]] bool number_unsigned(std::uint64_t value) {
    if (!stack_.empty() && !stack_.back().object && value <= std::numeric_limits<std::uint32_t>::max()) {
      // Runs of small array elements pack four to a token.
      Frame& frame = stack_.back();
      if (frame.run == NO_RUN) frame.run = tape_.push(Token{static_cast<std::uint32_t>(TokenKind::U32Run), 0, 0});
      const std::uint32_t element = tape_.at(frame.run).extra;
      if (element == std::numeric_limits<std::uint32_t>::max()) return too_many();
      if (element % 4U == 0) tape_.push(Token{});
      tape_.at(frame.run).extra = element + 1;
      tape_.set_run_value(frame.run, element, static_cast<std::uint32_t>(value));
      return count_element();
    }
    return scalar(TokenKind::Unsigned, 0, value);
  }
  /// A number with a fraction or exponent; `text` is how the document wrote
  /// it, or empty when it gave only the value.
  bool number_float(double value, std::string_view text) {
    fmt::memory_buffer shown;
    if (text.empty()) {
      fmt::format_to(std::back_inserter(shown), "{}", value);
      text = std::string_view(shown.data(), shown.size());
    }
    return scalar(TokenKind::Float, static_cast<std::uint32_t>(text.size()), tape_.store_text(text));
  }
  [[gnu::always_inline]] bool string(std::string_view value) {
    if (value.size() > std::numeric_limits<std::uint32_t>::max()) return text_too_long();
    return scalar(TokenKind::String, static_cast<std::uint32_t>(value.size()), tape_.store_text(value));
  }
  bool binary() { return scalar(TokenKind::Binary, 0, 0); }

  bool start_object() { return open(TokenKind::Object); }
  bool start_array() { return open(TokenKind::Array); }
  /// Closes the innermost open object or array.
  [[gnu::always_inline]] bool end_container() {
    const Frame frame = stack_.back();
    stack_.pop_back();
    Token& token = tape_.at(frame.start);
    token.extra = frame.count;
    token.value = tape_.size();
    return true;
  }
  /// The name of the next member of the innermost open object.
  [[gnu::always_inline]] bool key(std::string_view name) {
    if (name.size() > std::numeric_limits<std::uint32_t>::max()) return text_too_long();
    std::uint32_t id = 0;
    if (!tape_.intern_key(name, id)) {
      error = fmt::format("{}: more than {} distinct field names", source_, Tape::MAX_KEYS);
      return false;
    }
    pending_key_ = id + 1;
    return true;
  }

  /// Refuses a text longer than a token can hold.
  bool text_too_long() {
    error = fmt::format("{}: text longer than 4 GiB", source_);
    return false;
  }

 private:
  static constexpr std::uint64_t NO_RUN = std::numeric_limits<std::uint64_t>::max();

  struct Frame {
    std::uint64_t start = 0;
    std::uint32_t count = 0;
    bool object = false;
    /// The open run of small unsigned elements, while the last element was one.
    std::uint64_t run = NO_RUN;
  };

  bool too_many() {
    error = fmt::format("{}: more than {} elements in one array or object", source_,
                        std::numeric_limits<std::uint32_t>::max());
    return false;
  }
  [[gnu::always_inline]] bool count_element() {
    if (stack_.empty()) return true;
    Frame& frame = stack_.back();
    if (frame.count == std::numeric_limits<std::uint32_t>::max()) return too_many();
    ++frame.count;
    return true;
  }
  [[gnu::always_inline]] bool scalar(TokenKind kind, std::uint32_t extra, std::uint64_t value) {
    if (!stack_.empty()) stack_.back().run = NO_RUN;
    tape_.push(Token{static_cast<std::uint32_t>(kind) | (pending_key_ << 8U), extra, value});
    pending_key_ = 0;
    return count_element();
  }
  [[gnu::always_inline]] bool open(TokenKind kind) {
    if (stack_.size() >= MAX_DEPTH) {
      error = fmt::format("{}: nesting deeper than {} levels", source_, MAX_DEPTH);
      return false;
    }
    if (!count_element()) return false;
    if (!stack_.empty()) stack_.back().run = NO_RUN;
    const std::uint64_t start = tape_.push(Token{static_cast<std::uint32_t>(kind) | (pending_key_ << 8U), 0, 0});
    pending_key_ = 0;
    stack_.push_back(Frame{start, 0, kind == TokenKind::Object, NO_RUN});
    return true;
  }

  Tape& tape_;
  std::string_view source_;
  std::vector<Frame> stack_;
  std::uint32_t pending_key_ = 0;
};

}  // namespace kivo_store::json
