// The streaming writers: a buffered byte sink, the JSON and CBOR emitters, and
// the walk of a record along its description that drives either emitter.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include <fmt/format.h>

#include "kivo_store/detail/descriptions.hpp"
#include "kivo_io/text.hpp"
#include "kivo_store/detail/type_traits.hpp"

namespace kivo_store::detail {

/// A buffered sink of bytes: into a string or a file. The first write error
/// is kept and later writes are dropped.
class Sink {
 public:
  explicit Sink(std::string& out) : text_(&out), capacity_(std::size_t{64} << 10U) { allocate(); }
  explicit Sink(std::FILE* file) : file_(file), capacity_(std::size_t{1} << 20U) { allocate(); }

  void put(char byte) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = byte;
  }
  void write(const char* data, std::size_t size) {
    if (size > capacity_ - used_) {
      flush();
      if (size >= capacity_) {
        deliver(data, size);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, data, size);
    used_ += size;
  }
  void write(std::string_view data) { write(data.data(), data.size()); }
  /// Hands the buffered bytes on.
  void flush() {
    deliver(buffer_.get(), used_);
    used_ = 0;
  }
  /// The errno of the first failed write, or 0.
  [[nodiscard]] int error() const noexcept { return error_; }

 private:
  void allocate() { buffer_ = std::make_unique_for_overwrite<char[]>(capacity_); }
  void deliver(const char* data, std::size_t size) {
    if (size == 0 || error_ != 0) return;
    if (text_ != nullptr) {
      text_->append(data, size);
    } else if (std::fwrite(data, 1, size, file_) != size) {
      error_ = errno != 0 ? errno : EIO;
    }
  }

  std::string* text_ = nullptr;
  std::FILE* file_ = nullptr;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
  int error_ = 0;
};

/// Pretty-printed JSON: two-space indentation, one member or element per
/// line, except arrays of scalars, which stay on one line.
class JsonEmitter {
 public:
  explicit JsonEmitter(Sink& sink) : sink_(sink) {}

  void begin_object(std::size_t /*members*/) {
    before_value();
    sink_.put('{');
    levels_.push_back(Level{true, false});
  }
  void key(std::string_view name) {
    Level& level = levels_.back();
    if (!level.first) sink_.put(',');
    level.first = false;
    newline(levels_.size());
    text(name);
    sink_.write(": ", 2);
    after_key_ = true;
  }
  void end_object() { close('}'); }
  void begin_array(std::size_t /*elements*/, bool one_line) {
    before_value();
    sink_.put('[');
    levels_.push_back(Level{true, one_line});
  }
  void end_array() { close(']'); }
  void null() {
    before_value();
    sink_.write("null", 4);
  }
  void boolean(bool value) {
    before_value();
    if (value) {
      sink_.write("true", 4);
    } else {
      sink_.write("false", 5);
    }
  }
  void unsigned_number(std::uint64_t value) {
    before_value();
    const fmt::format_int digits(value);
    sink_.write(digits.data(), digits.size());
  }
  void signed_number(std::int64_t value) {
    before_value();
    const fmt::format_int digits(value);
    sink_.write(digits.data(), digits.size());
  }
  /// Writes `value`, which must be valid UTF-8.
  void string(std::string_view value) {
    before_value();
    text(value);
  }
  void finish() { sink_.put('\n'); }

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
    if (!level.first) sink_.put(',');
    if (level.one_line) {
      if (!level.first) sink_.put(' ');
    } else {
      newline(levels_.size());
    }
    level.first = false;
  }
  void close(char bracket) {
    const Level level = levels_.back();
    levels_.pop_back();
    if (!level.first && !level.one_line) newline(levels_.size());
    sink_.put(bracket);
  }
  void newline(std::size_t depth) {
    static constexpr std::string_view spaces = "                                                                ";
    sink_.put('\n');
    std::size_t left = depth * 2;
    while (left > 0) {
      const std::size_t now = left < spaces.size() ? left : spaces.size();
      sink_.write(spaces.data(), now);
      left -= now;
    }
  }
  void text(std::string_view value) {
    sink_.put('"');
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
      const auto byte = static_cast<unsigned char>(value[i]);
      if (byte >= 0x20U && byte != '"' && byte != '\\') continue;
      sink_.write(value.data() + start, i - start);
      start = i + 1;
      switch (byte) {
        case '"': sink_.write("\\\"", 2); break;
        case '\\': sink_.write("\\\\", 2); break;
        case '\n': sink_.write("\\n", 2); break;
        case '\t': sink_.write("\\t", 2); break;
        case '\r': sink_.write("\\r", 2); break;
        case '\b': sink_.write("\\b", 2); break;
        case '\f': sink_.write("\\f", 2); break;
        default: {
          static constexpr std::string_view hex = "0123456789abcdef";
          const char escape[6] = {'\\', 'u', '0', '0', hex[byte >> 4U], hex[byte & 0xFU]};
          sink_.write(escape, sizeof escape);
        }
      }
    }
    sink_.write(value.data() + start, value.size() - start);
    sink_.put('"');
  }

  Sink& sink_;
  std::vector<Level> levels_;
  bool after_key_ = false;
};

/// CBOR: definite lengths, the shortest integer forms, text strings.
class CborEmitter {
 public:
  explicit CborEmitter(Sink& sink) : sink_(sink) {}

  void begin_object(std::size_t members) { head(5, members); }
  void key(std::string_view name) { string(name); }
  void end_object() {}
  void begin_array(std::size_t elements, bool /*one_line*/) { head(4, elements); }
  void end_array() {}
  void null() { sink_.put(static_cast<char>(0xF6)); }
  void boolean(bool value) { sink_.put(static_cast<char>(value ? 0xF5 : 0xF4)); }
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
    sink_.write(value.data(), value.size());
  }
  void finish() {}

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
    sink_.write(bytes, size);
  }

  Sink& sink_;
};

/// The index of every distinct shared row of a document, by identity.
struct RowTable {
  std::vector<const std::vector<std::uint32_t>*> rows;
  std::unordered_map<const std::vector<std::uint32_t>*, std::uint64_t> index;

  void add(const kivo_compiler::ExchangeRow& row) {
    if (!row) return;
    if (index.emplace(row.get(), rows.size()).second) rows.push_back(row.get());
  }
};

/// Walks a record along its description and drives `Emitter`.
template <class Emitter>
class Writer {
 public:
  Writer(Emitter& out, const RowTable* rows) : out_(out), rows_(rows) {}

  /// The place and text of the first failure, "/path: message".
  std::string error;

  template <class T>
  bool write(const T& value) {
    if constexpr (std::is_same_v<T, bool>) {
      out_.boolean(value);
    } else if constexpr (is_id<T>) {
      out_.unsigned_number(value.index);
    } else if constexpr (std::unsigned_integral<T>) {
      out_.unsigned_number(value);
    } else if constexpr (std::signed_integral<T>) {
      out_.signed_number(value);
    } else if constexpr (std::is_same_v<T, std::string>) {
      return text(value);
    } else if constexpr (NamedEnum<T>) {
      constexpr auto& names = EnumNames<T>::names;
      const auto number = static_cast<std::size_t>(value);
      if (number >= names.size()) return fail(fmt::format("enumeration value {} has no name", number));
      out_.string(names[number]);
    } else if constexpr (is_row<T>) {
      if (!value) {
        out_.null();
        return true;
      }
      const auto found = rows_ == nullptr ? decltype(rows_->index.end()){} : rows_->index.find(value.get());
      if (rows_ == nullptr || found == rows_->index.end()) return fail("exchange row missing from the row table");
      out_.unsigned_number(found->second);
    } else if constexpr (IsOptional<T>::value) {
      if (!value) {
        out_.null();
        return true;
      }
      return write(*value);
    } else if constexpr (IsVector<T>::value || IsArray<T>::value) {
      out_.begin_array(value.size(), is_scalar<typename T::value_type>());
      path_.push_back(PathEntry{{}, 0, false});
      for (const auto& element : value) {
        if (!write(element)) return false;
        ++path_.back().index;
      }
      path_.pop_back();
      out_.end_array();
    } else if constexpr (IsPair<T>::value) {
      out_.begin_array(2, is_scalar<typename T::first_type>() && is_scalar<typename T::second_type>());
      path_.push_back(PathEntry{{}, 0, false});
      if (!write(value.first)) return false;
      path_.back().index = 1;
      if (!write(value.second)) return false;
      path_.pop_back();
      out_.end_array();
    } else if constexpr (is_text_map<T>) {
      out_.begin_object(value.size());
      path_.push_back(PathEntry{{}, 0, false});
      for (const auto& [name, entry] : value) {
        path_.back() = PathEntry{name, 0, true};
        if (const std::size_t bad = kivo_io::utf8_error_at(name); bad != std::string_view::npos) {
          path_.pop_back();
          return fail(fmt::format("key {} is not valid UTF-8 (byte {})", kivo_io::quote_text(name), bad));
        }
        out_.key(name);
        if (!write(entry)) return false;
      }
      path_.pop_back();
      out_.end_object();
    } else if constexpr (IsMap<T>::value) {
      out_.begin_array(value.size(), false);
      path_.push_back(PathEntry{{}, 0, false});
      for (const auto& entry : value) {
        out_.begin_array(2, is_scalar<typename T::key_type>() && is_scalar<typename T::mapped_type>());
        if (!write(entry.first) || !write(entry.second)) return false;
        out_.end_array();
        ++path_.back().index;
      }
      path_.pop_back();
      out_.end_array();
    } else if constexpr (VariantRecord<T>) {
      out_.begin_object(1);
      const bool ok = std::visit(
          [&](const auto& alternative) {
            const std::string_view name = Variants<T>::names[value.kind.index()];
            out_.key(name);
            path_.push_back(PathEntry{name, 0, true});
            if (!write(alternative)) return false;
            path_.pop_back();
            return true;
          },
          value.kind);
      if (!ok) return false;
      out_.end_object();
    } else if constexpr (Described<T>) {
      return write_fields(Fields<T>::list, value);
    } else {
      static_assert(Described<T>, "a type without a stored form");
    }
    return true;
  }

  /// Writes the fields of `fields` of `record`, without the enclosing object.
  template <class Tuple, class Record>
  bool write_members(const Tuple& fields, const Record& record) {
    return std::apply(
        [&](const auto&... field) {
          return ([&] {
            out_.key(field.name);
            path_.push_back(PathEntry{field.name, 0, true});
            if (!write(field.get(record))) return false;
            path_.pop_back();
            return true;
          }() && ...);
        },
        fields);
  }

 private:
  struct PathEntry {
    /// The member's name, when `named`.
    std::string_view key;
    /// The element's index, when not `named`.
    std::uint64_t index;
    bool named;
  };

  template <class Tuple, class Record>
  bool write_fields(const Tuple& fields, const Record& record) {
    out_.begin_object(std::tuple_size_v<Tuple>);
    if (!write_members(fields, record)) return false;
    out_.end_object();
    return true;
  }

  bool text(const std::string& value) {
    if (const std::size_t bad = kivo_io::utf8_error_at(value); bad != std::string_view::npos) {
      return fail(fmt::format("text {} is not valid UTF-8 (byte {})", kivo_io::quote_text(value), bad));
    }
    out_.string(value);
    return true;
  }

  bool fail(std::string_view message) {
    std::string pointer;
    for (const PathEntry& entry : path_) {
      pointer += '/';
      if (!entry.named) {
        pointer += fmt::format_int(entry.index).str();
      } else {
        pointer += entry.key;
      }
    }
    if (kivo_io::utf8_error_at(pointer) != std::string_view::npos) pointer = kivo_io::quote_text(pointer);
    error = pointer.empty() ? std::string(message) : fmt::format("{}: {}", pointer, message);
    return false;
  }

  Emitter& out_;
  const RowTable* rows_;
  std::vector<PathEntry> path_;
};

}  // namespace kivo_store::detail
