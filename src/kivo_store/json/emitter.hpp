// The JSON emitter of the stored forms: pretty-printed text with two-space
// indentation, driven value by value by the record writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_store/detail/sink.hpp"

namespace kivo_store::json {

/// Pretty-printed JSON: two-space indentation, one member or element per
/// line, except arrays of scalars, which stay on one line.
class JsonEmitter {
 public:
  explicit JsonEmitter(detail::Sink& sink) : sink_(sink) {}

  void begin_object(std::size_t /*members*/) {
    before_value();
    sink_.push_back('{');
    levels_.push_back(Level{true, false});
  }
  void key(std::string_view name) {
    Level& level = levels_.back();
    if (!level.first) sink_.push_back(',');
    level.first = false;
    newline(levels_.size());
    text(name);
    sink_.append(": ");
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array(std::size_t /*elements*/, bool one_line) {
    before_value();
    sink_.push_back('[');
    levels_.push_back(Level{true, one_line});
  }
  void end_array() { close(']'); }
  void null() {
    before_value();
    sink_.append("null");
  }
  void boolean(bool value) {
    before_value();
    if (value) {
      sink_.append("true");
    } else {
      sink_.append("false");
    }
  }
  void unsigned_number(std::uint64_t value) {
    before_value();
    const fmt::format_int digits(value);
    sink_.append(std::string_view(digits.data(), digits.size()));
  }
  void signed_number(std::int64_t value) {
    before_value();
    const fmt::format_int digits(value);
    sink_.append(std::string_view(digits.data(), digits.size()));
  }
  /// Writes `value`, which must be valid UTF-8.
  void string(std::string_view value) {
    before_value();
    text(value);
  }
  void finish() { sink_.push_back('\n'); }

 private:
  struct Level {
    bool first;
    bool one_line;
  };

  void before_value() {
    if (after_key_) {
      after_key_ = false;
      return;
    }
    if (levels_.empty()) return;
    Level& level = levels_.back();
    if (!level.first) sink_.push_back(',');
    if (level.one_line) {
      if (!level.first) sink_.push_back(' ');
    } else {
      newline(levels_.size());
    }
    level.first = false;
  }
  void close(char bracket) {
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.first && !level.one_line) newline(levels_.size());
    sink_.push_back(bracket);
  }
  void newline(std::size_t depth) {
    static constexpr std::string_view spaces = "                                                                ";
    sink_.push_back('\n');
    std::size_t left = depth * 2;
    while (left > 0) {
      const std::size_t now = left < spaces.size() ? left : spaces.size();
      sink_.append(spaces.substr(0, now));
      left -= now;
    }
  }
  /// Writes `value`, valid UTF-8 (the writer checks), as a JSON string.
  void text(std::string_view value) { kivo_io::append_json_string(sink_, value); }

  detail::Sink& sink_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

}  // namespace kivo_store::json
