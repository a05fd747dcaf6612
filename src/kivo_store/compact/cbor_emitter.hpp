// The CBOR emitter of the stored forms: the binary encoding, with definite
// lengths and the shortest integer forms, driven value by value by the record
// writer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "kivo_store/detail/sink.hpp"

namespace kivo_store::compact {

/// CBOR: definite lengths, the shortest integer forms, text strings.
class CborEmitter {
 public:
  explicit CborEmitter(detail::Sink& sink) : sink_(sink) {}

  void begin_object(std::size_t members) { head(5, members); }
  void key(std::string_view name) { string(name); }
  void end_object() {}
  void begin_array(std::size_t elements, bool /*one_line*/) { head(4, elements); }
  void end_array() {}
  void null() { sink_.push_back(static_cast<char>(0xF6)); }
  void boolean(bool value) { sink_.push_back(static_cast<char>(value ? 0xF5 : 0xF4)); }
  void unsigned_number(std::uint64_t value) { head(0, value); }
  void signed_number(std::int64_t value) {
    if (value >= 0) {
      head(0, static_cast<std::uint64_t>(value));
    } else {
      // -1 - n, computed without overflow for the smallest value.
      head(1, ~static_cast<std::uint64_t>(value));
    }
  }
  void string(std::string_view value) {
    head(3, value.size());
    sink_.append(value);
  }
  void finish() {}
  void tag(std::uint64_t number) { head(6, number); }
  void byte_string_head(std::size_t size) { head(2, size); }
  /// Appends one item that is encoded already.
  void item(std::string_view encoded) { sink_.append(encoded); }
  void byte_string(std::string_view bytes) {
    head(2, bytes.size());
    sink_.append(bytes);
  }

 private:
  void head(unsigned major, std::uint64_t value) {
    const auto type = static_cast<unsigned char>(major << 5U);
    char bytes[9];
    std::size_t size = 0;
    if (value < 24) {
      bytes[size++] = static_cast<char>(type | value);
    } else {
      unsigned width = 0;
      unsigned char marker = 0;
      if (value <= 0xFFU) {
        width = 1;
        marker = 24;
      } else if (value <= 0xFFFFU) {
        width = 2;
        marker = 25;
      } else if (value <= 0xFFFFFFFFU) {
        width = 4;
        marker = 26;
      } else {
        width = 8;
        marker = 27;
      }
      bytes[size++] = static_cast<char>(type | marker);
      for (unsigned i = width; i-- > 0;) bytes[size++] = static_cast<char>((value >> (8U * i)) & 0xFFU);
    }
    sink_.append(std::string_view(bytes, size));
  }

  detail::Sink& sink_;
};

}  // namespace kivo_store::compact
