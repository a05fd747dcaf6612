// The one writer of figures as JSON for scripts: objects and arrays opened
// and closed in order, members by name, commas placed by the writer, texts
// escaped so that any name gives valid JSON, and numbers as they are (a
// double in its shortest exact form).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"

namespace kivo_report {

class FiguresJson {
 public:
  /// Opens an object or an array, as the next value.
  FiguresJson& object() { return open('{'); }
  FiguresJson& array() { return open('['); }
  /// Closes the innermost object or array.
  FiguresJson& end() {
    const bool is_object = kinds_.back() == '{';
    kinds_.pop_back();
    first_.pop_back();
    json_.push_back(is_object ? '}' : ']');
    return *this;
  }
  /// Names the next member of the innermost object.
  FiguresJson& key(std::string_view name) {
    separate();
    kivo_io::append_json_string(json_, name);
    json_.push_back(':');
    named_ = true;
    return *this;
  }
  /// Appends a value.
  FiguresJson& value(std::string_view text) {
    separate();
    kivo_io::append_json_string(json_, text);
    return *this;
  }
  FiguresJson& value(const char* text) { return value(std::string_view(text)); }
  FiguresJson& value(bool flag) {
    separate();
    json_.append(std::string_view(flag ? "true" : "false"));
    return *this;
  }
  template <class Number>
    requires(std::is_arithmetic_v<Number> && !std::is_same_v<Number, bool>)
  FiguresJson& value(Number number) {
    separate();
    if constexpr (std::is_floating_point_v<Number>) {
      // JSON has no infinities or NaN: they are written as null.
      if (!(number == number) || number > 1e308 || number < -1e308) {
        json_.append(std::string_view("null"));
        return *this;
      }
    }
    fmt::format_to(std::back_inserter(json_), "{}", number);
    return *this;
  }
  /// A member: key and value.
  template <class Value>
  FiguresJson& member(std::string_view name, const Value& v) {
    return key(name).value(v);
  }

  /// The document, with a newline after it.
  [[nodiscard]] std::string text() const { return fmt::to_string(json_) + "\n"; }

 private:
  FiguresJson& open(char kind) {
    separate();
    json_.push_back(kind);
    kinds_.push_back(kind);
    first_.push_back(true);
    return *this;
  }
  /// Places the comma before a value or a key, unless it follows its key.
  void separate() {
    if (named_) {
      named_ = false;
      return;
    }
    if (first_.empty()) return;
    if (!first_.back()) json_.push_back(',');
    first_.back() = false;
  }

  fmt::memory_buffer json_;
  std::vector<char> kinds_;
  std::vector<bool> first_;
  bool named_ = false;
};

}  // namespace kivo_report
