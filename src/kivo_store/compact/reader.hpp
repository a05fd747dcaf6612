// The reader of the compact binary form: walks the document's bytes in
// place, straight into records, along the same traits the writer follows.
// Texts are views of the document until a record takes a copy; columns are
// converted from their typed arrays element by element with a range check.
// Embedded parts (the graph, each tile's lowered program and inputs) are
// only located on the first walk and read afterwards, on several threads
// when asked; the first fault in document order is the one reported, so the
// result does not depend on the number of threads.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstdint>
#include <cstring>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_io/text.hpp"
#include "kivo_store/compact/form.hpp"
#include "kivo_store/detail/cbor_head.hpp"
#include "kivo_store/mapping/path_text.hpp"

namespace kivo_store::compact {

/// How many bytes the readers of one document have copied out of its
/// tables, against the most they may: a document names a table's text or
/// record by index however long it is, so a small file can ask for a copy
/// of a long text in every one of a million records.
struct Expansion {
  std::atomic<std::uint64_t> copied{0};
  std::uint64_t limit = std::numeric_limits<std::uint64_t>::max();
  /// The size of the document, for the message.
  std::uint64_t document_bytes = 0;
};

/// Returns about how many bytes a copy of `value` takes beyond the record
/// that holds it: its texts, its lists and their elements.
template <class T>
std::uint64_t copied_bytes(const T& value) {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Text) {
    return value.size();
  } else if constexpr (shape == Shape::Sequence) {
    std::uint64_t bytes = value.size() * sizeof(typename T::value_type);
    for (const auto& element : value) bytes += copied_bytes(element);
    return bytes;
  } else if constexpr (shape == Shape::Map) {
    // A node of a map holds its entry and three pointers and a colour.
    std::uint64_t bytes = value.size() * (sizeof(typename T::value_type) + 32);
    for (const auto& [key, entry] : value) bytes += copied_bytes(key) + copied_bytes(entry);
    return bytes;
  } else if constexpr (shape == Shape::Record) {
    return std::apply([&](const auto&... field) { return (std::uint64_t{0} + ... + copied_bytes(field.get(value))); },
                      mapping::Fields<T>::list);
  } else {
    return 0;
  }
}

/// The tables of a compact document, shared (read-only) by the readers of its parts.
struct ReadTables {
  std::vector<std::string_view> texts;
  std::tuple<std::vector<kivo_compiler::SpecializationKey>, std::vector<std::map<std::string, std::string>>,
             std::vector<std::vector<kivo_package::ProfileMetadata>>, std::vector<kivo_package::ProfileStep>>
      records;
  std::vector<kivo_compiler::ExchangeRow> rows;
  /// How many rows each table holds, however it was read: into `records`,
  /// or as numbers into the record being read (a profile read as columns).
  std::array<std::size_t, TABLE_COUNT> table_rows{};
  /// For each table, the bytes a copy of each row takes (copied_bytes).
  std::array<std::vector<std::uint64_t>, TABLE_COUNT> row_bytes;
  /// What the readers of the document have copied out of these tables.
  mutable Expansion expansion;

  template <class T>
  [[nodiscard]] const std::vector<T>& table() const {
    return std::get<table_slot<T>()>(records);
  }
  template <class T>
  [[nodiscard]] std::vector<T>& table() {
    return std::get<table_slot<T>()>(records);
  }
};

class Reader;

/// Where a number that stands for an entry of what Names stands for (see
/// NumberField) is taken: read as a leaf, checked against the entries.
template <class Names>
struct NumberOf {
  using names = Names;
  std::uint32_t* number = nullptr;
};
template <class T>
inline constexpr bool is_number_of = false;
template <class Names>
inline constexpr bool is_number_of<NumberOf<Names>> = true;

/// The shape a leaf is filled as: a number that names an entry (NumberOf)
/// is read as an unsigned number, then checked against the entries.
template <class T>
consteval Shape target_shape() {
  if constexpr (is_number_of<T>) {
    return Shape::Unsigned;
  } else {
    return mapping::shape<T>;
  }
}

/// An embedded part found on the first walk and read later: its bytes, the
/// path to it, and the reader that fills its destination.
struct DeferredPart {
  std::size_t begin = 0;
  std::size_t end = 0;
  std::vector<mapping::PathStep> path;
  std::function<bool(Reader&)> read;
};

/// How a record kept as columns is read (see is_column_set): defined with
/// the reading of profiles as columns, for each record that is.
template <class T>
struct ColumnReading;

class Reader {
 public:
  /// Reads the bytes [begin, end) of `document`; byte numbers in messages
  /// count from the document's first byte.
  Reader(std::string_view document, std::size_t begin, std::size_t end, std::string_view source,
         const ReadTables& tables)
      : start_(reinterpret_cast<const unsigned char*>(document.data())),
        pos_(start_ + begin),
        end_(start_ + end),
        source_(source),
        tables_(tables) {}

  /// The message of the first failure.
  std::string error;
  /// Where embedded parts go to be read later; read at once when unset.
  std::vector<DeferredPart>* deferred = nullptr;

  [[nodiscard]] std::size_t position() const noexcept { return static_cast<std::size_t>(pos_ - start_); }
  [[nodiscard]] bool at_end() const noexcept { return pos_ == end_; }
  void set_path(std::vector<mapping::PathStep> path) { path_ = std::move(path); }
  void push_name(std::string_view name) { path_.push_back({name, 0, true}); }
  void push_index(std::uint64_t index) { path_.push_back({{}, index, false}); }
  void pop() { path_.pop_back(); }

  // -------------------------------------------------------------------------
  // Items
  // -------------------------------------------------------------------------

  /// The head of an item and the number of its first byte.
  struct Head : detail::CborHead {
    std::uint64_t at = 0;
  };

  bool read_head(Head& head, std::string_view expected) {
    head.at = number_of(pos_);
    switch (detail::read_cbor_head(pos_, end_, head)) {
      case detail::HeadRead::Read: break;
      case detail::HeadRead::NoInput:
        return malformed(number_of(end_), fmt::format("unexpected end of input, expected {}", expected));
      case detail::HeadRead::CutArgument:
        return malformed(number_of(end_), fmt::format("unexpected end of input in the argument of initial byte 0x{:02X}",
                                                      head.initial));
    }
    if (head.info > 27) {
      if (head.info == 31 && head.major >= 2 && head.major <= 5) {
        return malformed(head.at, fmt::format("unsupported indefinite length (initial byte 0x{:02X})", head.initial));
      }
      if (head.major != 7 || head.info != 31) {
        return malformed(head.at, fmt::format("reserved additional information (initial byte 0x{:02X})", head.initial));
      }
    }
    return true;
  }

  /// Reads the head of an array of exactly `count` elements.
  bool array_of(std::size_t count, std::string_view what) {
    Head head;
    if (!read_head(head, "an array")) return false;
    if (head.major != 4 || head.argument != count) {
      return expected(fmt::format("{} (an array of {} elements)", what, count), head);
    }
    return true;
  }

  /// Reads the head of an object of exactly `count` members.
  bool object_of(std::size_t count, std::string_view what) {
    Head head;
    if (!read_head(head, "an object")) return false;
    if (head.major != 5 || head.argument != count) {
      return expected(fmt::format("{} (an object of {} members)", what, count), head);
    }
    return true;
  }

  /// Reads the head of an array and its element count, which the remaining
  /// bytes must be able to hold (each element takes at least one).
  bool array_head(std::uint64_t& count, std::string_view what) {
    Head head;
    if (!read_head(head, "an array")) return false;
    if (head.major != 4) return expected(what, head);
    if (head.argument > remaining()) {
      return malformed(head.at, fmt::format("an array of {} elements cannot fit in the {} bytes left", head.argument,
                                            remaining()));
    }
    count = head.argument;
    return true;
  }

  /// Reads a text key and checks it is `name`.
  bool key(std::string_view name) {
    Head head;
    if (!read_head(head, "a key")) return false;
    std::string_view text;
    if (head.major != 3 || !take(head, text) || text != name) {
      if (!error.empty()) return false;
      return fail(fmt::format("expected field \"{}\", found {}", name,
                              head.major == 3 ? kivo_io::quote_text(text) : describe(head)));
    }
    return true;
  }

  /// Reads a text item as a view of the document.
  bool text_item(std::string_view& text) {
    Head head;
    if (!read_head(head, "a string")) return false;
    if (head.major != 3) return expected("a string", head);
    if (!take(head, text)) return false;
    if (const std::size_t bad = kivo_io::utf8_error_at(text); bad != std::string_view::npos) {
      return fail(fmt::format("expected UTF-8 text, found a string with an invalid byte at offset {}", bad));
    }
    return true;
  }

  // -------------------------------------------------------------------------
  // Values
  // -------------------------------------------------------------------------

  /// Reads a value where it stands: tabled records by index.
  template <class T>
  bool value(T& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Bool) {
      Head head;
      if (!read_head(head, "a value")) return false;
      if (head.major != 7 || (head.info != 20 && head.info != 21)) return expected("a boolean", head);
      out = head.info == 21;
      return true;
    } else if constexpr (is_leaf<T> && shape != Shape::Row) {
      Head head;
      if (!read_head(head, "a value")) return false;
      if constexpr (shape == Shape::Signed) {
        if (head.major == 1 && head.argument <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
          return from_signed(-1 - static_cast<std::int64_t>(head.argument), out);
        }
      }
      if (head.major != 0) return expected(leaf_name<T>(), head);
      return from_number(head.argument, out);
    } else if constexpr (shape == Shape::Row) {
      Head head;
      if (!read_head(head, "a value")) return false;
      if (head.major == 7 && head.info == 22) {
        out = nullptr;
        return true;
      }
      if (head.major != 0) return expected("a row index or null", head);
      return from_number(head.argument + 1, out, head.argument);
    } else if constexpr (shape == Shape::Optional) {
      if (pos_ != end_ && *pos_ == 0xF6) {
        ++pos_;
        out.reset();
        return true;
      }
      if (!out.has_value()) out.emplace();
      return value(*out);
    } else if constexpr (is_embedded<T>) {
      std::size_t begin = 0;
      std::size_t end = 0;
      if (!embedded(begin, end)) return false;
      return read_part(begin, end, [&out]() -> T& { return out; });
    } else {
      return record(out);
    }
  }

  /// Reads a value by its contents (see Writer::record).
  template <class T>
  bool record(T& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (is_column_set<T>) {
      return ColumnReading<T>::read(*this, out);
    } else if constexpr (shape == Shape::Sequence) {
      return sequence(out);
    } else if constexpr (shape == Shape::FixedArray) {
      if (!array_of(out.size(), "a fixed list")) return false;
      return elements(out.size(), [&](std::size_t i) { return value(out[i]); });
    } else if constexpr (shape == Shape::Pair) {
      if (!array_of(2, "a pair")) return false;
      return elements(2, [&](std::size_t i) { return i == 0 ? value(out.first) : value(out.second); });
    } else if constexpr (shape == Shape::TextMap) {
      std::uint64_t count = 0;
      if (!array_head(count, "an array of keys and values")) return false;
      if (count % 2 != 0) return fail(fmt::format("expected keys and values in turn, found {} items", count));
      out.clear();
      for (std::uint64_t i = 0; i < count; i += 2) {
        std::string name;
        if (!value(name)) return false;
        path_.push_back({name, 0, true});
        const std::size_t before = out.size();
        const auto entry = out.emplace_hint(out.end(), std::move(name), std::string());
        if (out.size() == before) {
          path_.pop_back();
          return fail(fmt::format("duplicate key {}", kivo_io::quote_text(entry->first)));
        }
        // The keys come in byte order: each one after the last.
        if (std::next(entry) != out.end()) {
          path_.pop_back();
          return fail(fmt::format("key {} comes before {}: keys are in byte order", kivo_io::quote_text(entry->first),
                                  kivo_io::quote_text(std::next(entry)->first)));
        }
        path_.back().name = entry->first;
        if (!value(entry->second)) return false;
        path_.pop_back();
      }
      return true;
    } else if constexpr (shape == Shape::Map) {
      std::uint64_t count = 0;
      if (!array_head(count, "an array")) return false;
      out.clear();
      return elements(count, [&](std::size_t) {
        std::pair<typename T::key_type, typename T::mapped_type> entry;
        if (!record(entry)) return false;
        const std::size_t before = out.size();
        const auto key = entry.first;
        const auto placed = out.emplace_hint(out.end(), std::move(entry));
        if (out.size() == before) return fail(fmt::format("duplicate key {}", key));
        // The keys come in increasing order: each one after the last.
        if (std::next(placed) != out.end()) {
          return fail(
              fmt::format("key {} comes before {}: keys are in increasing order", key, std::next(placed)->first));
        }
        return true;
      });
    } else if constexpr (shape == Shape::Choice) {
      return choice(out);
    } else if constexpr (shape == Shape::Record) {
      constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(mapping::Fields<T>::list)>>;
      if (!array_of(count, "a record")) return false;
      return fields(out);
    } else {
      static_assert(mapping::unhandled_shape<T>, "a shape this walker does not take");
    }
  }

  /// Reads the rows of a table (see Writer::table).
  template <class T>
  bool table(std::vector<T>& out) {
    if constexpr (record_is_columnar<T>()) {
      return columns(out, record_column_count<T>(), [&](T& row, Cursors& cursors) {
        return scatter_record(row, 0, cursors);
      });
    } else {
      std::uint64_t count = 0;
      if (!array_head(count, "an array")) return false;
      out.clear();
      out.reserve(room(count, least_record_bytes<T>()));
      return elements(count, [&](std::size_t /*index*/) { return record(out.emplace_back()); });
    }
  }

  /// Reads an embedded item with `read`, which must take all its bytes.
  template <class Read>
  bool inside_embedded(Read&& read) {
    std::size_t begin = 0;
    std::size_t end = 0;
    if (!embedded(begin, end)) return false;
    const unsigned char* const outer = end_;
    pos_ = start_ + begin;
    end_ = start_ + end;
    bool done = read();
    if (done && pos_ != end_) done = malformed(number_of(pos_), "an embedded item ends before its bytes do");
    end_ = outer;
    return done;
  }

  /// Reads an item that must be `encoded`, byte for byte; fails with
  /// `message` when it is not, or as input that ends in `what`.
  bool exact_item(std::string_view encoded, std::string_view message, std::string_view what) {
    const std::size_t size = std::min<std::size_t>(encoded.size(), remaining());
    if (std::memcmp(pos_, encoded.data(), size) != 0) return fail(message);
    if (size < encoded.size()) return malformed(number_of(end_), fmt::format("unexpected end of input in {}", what));
    pos_ += encoded.size();
    return true;
  }

  /// Reads the rest of an embedded part as one T, which must fill it.
  template <class T>
  bool whole(T& out) {
    if (!record(out)) return false;
    if (pos_ != end_) return malformed(number_of(pos_), "an embedded item ends before its bytes do");
    return true;
  }

  /// Records `message` at the current place and returns false.
  bool fail(std::string_view message) {
    if (expanded_too_far_) return false;
    if (scattering_) {
      pending_ = message;
      return false;
    }
    std::string pointer = mapping::pointer_text(path_);
    if (kivo_io::utf8_error_at(pointer) != std::string_view::npos || pointer.find('\n') != std::string::npos) {
      pointer = kivo_io::quote_text(pointer);
    }
    error = pointer.empty() ? fmt::format("{}: {}", source_, message)
                            : fmt::format("{}: {}: {}", source_, pointer, message);
    return false;
  }

  /// Counts the copies this reader has made that the document's expansion
  /// does not show yet; returns false, with the message, once the
  /// document's readers together have copied more than it may.
  bool flush_expansion() {
    Expansion& expansion = tables_.expansion;
    const std::uint64_t copied = expansion.copied.fetch_add(unreported_, std::memory_order_relaxed) + unreported_;
    unreported_ = 0;
    if (copied <= expansion.limit) return true;
    error = fmt::format(
        "{}: the document expands past {} bytes when read: its {} bytes name texts and records of its tables more "
        "often than a document of the tool does (raise the limit on expansion to read it anyway)",
        source_, expansion.limit, expansion.document_bytes);
    return false;
  }

  /// Steps over the item at the current place without reading it into
  /// anything: only its heads are checked against the bytes left, and its
  /// nesting against MOST_SKIPPED_DEPTH.
  bool skip_item(std::size_t depth = 0) {
    if (depth > MOST_SKIPPED_DEPTH) return fail(fmt::format("nesting deeper than {} levels", MOST_SKIPPED_DEPTH));
    Head head;
    if (!read_head(head, "an item")) return false;
    switch (head.major) {
      case 2:
      case 3: {
        std::string_view bytes;
        return take(head, bytes);
      }
      case 4:
      case 5: {
        // Each item takes at least a byte: a count past the bytes left ends
        // at the end of the input.
        const std::uint64_t items = head.major == 4 ? head.argument : 2 * head.argument;
        for (std::uint64_t i = 0; i < items; ++i) {
          if (!skip_item(depth + 1)) return false;
        }
        return true;
      }
      case 6: return skip_item(depth + 1);
      case 7:
        if (head.info == 31) return malformed(head.at, "unexpected break (initial byte 0xFF)");
        return true;
      default: return true;
    }
  }

  /// Reads record `out` field by field: `visit(name, field, reader)` reads
  /// the field, steps over it (skip_item) or reads part of it, so that a
  /// caller who needs a few fields of a large record leaves the others
  /// unread and as they were.
  template <class T, class Visit>
  bool record_by_field(T& out, Visit&& visit) {
    static_assert(mapping::shape<T> == Shape::Record, "fields are visited in records");
    constexpr std::size_t count = std::tuple_size_v<std::remove_cvref_t<decltype(mapping::Fields<T>::list)>>;
    if (!array_of(count, "a record")) return false;
    return std::apply(
        [&](const auto&... field) {
          return ([&] {
            path_.push_back({field.name, 0, true});
            if (!visit(field.name, field.get(out), *this)) return false;
            path_.pop_back();
            return true;
          }() && ...);
        },
        mapping::Fields<T>::list);
  }

  /// The deepest nesting skip_item steps over.
  static constexpr std::size_t MOST_SKIPPED_DEPTH = 128;

  /// Records a fault of the bytes themselves and returns false.
  bool malformed(std::uint64_t at, std::string_view message) {
    error = fmt::format("{}: malformed binary document at byte {}: {}", source_, at, message);
    return false;
  }

 private:
  template <class T>
  friend struct ColumnReading;

  /// One column of numbers as stored, and how far rows have taken from it.
  struct ColumnView {
    const unsigned char* data = nullptr;
    std::size_t count = 0;
    unsigned width = 0;
    bool is_signed = false;
    std::size_t next = 0;
  };
  using Cursors = std::vector<ColumnView>;

  [[nodiscard]] std::uint64_t number_of(const unsigned char* at) const noexcept {
    return static_cast<std::uint64_t>(at - start_) + 1;
  }
  [[nodiscard]] std::uint64_t remaining() const noexcept { return static_cast<std::uint64_t>(end_ - pos_); }

  /// Takes the content of a text or byte string item whose head is `head`.
  bool take(const Head& head, std::string_view& bytes) {
    if (head.argument > remaining()) {
      return malformed(number_of(end_), head.major == 3 ? "unexpected end of input inside a text"
                                                        : "unexpected end of input inside a byte string");
    }
    bytes = std::string_view(reinterpret_cast<const char*>(pos_), static_cast<std::size_t>(head.argument));
    pos_ += head.argument;
    return true;
  }

  [[nodiscard]] static std::string describe(const Head& head) {
    switch (head.major) {
      case 0: return fmt::format_int(head.argument).str();
      case 1: return head.argument < (std::uint64_t{1} << 63U) ? fmt::format("-{}", head.argument + 1) : "a negative number";
      case 2: return "a byte string";
      case 3: return "a string";
      case 4: return fmt::format("an array of {} elements", head.argument);
      case 5: return "an object";
      case 6: return typed_array_shape(head.argument).width != 0 ? "a typed array" : "a tagged item";
      default:
        switch (head.info) {
          case 20: return "false";
          case 21: return "true";
          case 22: return "null";
          case 25:
          case 26:
          case 27: return "a floating-point number";
          default: return "a simple value";
        }
    }
  }

  bool expected(std::string_view what, const Head& head) {
    return fail(fmt::format("expected {}, found {}", what, describe(head)));
  }

  template <class T>
  static std::string leaf_name() {
    constexpr Shape shape = target_shape<T>();
    if constexpr (is_number_of<T>) {
      return leaf_name<typename T::names>();
    } else if constexpr (shape == Shape::Text) {
      return "a text index";
    } else if constexpr (IsTabled<T>) {
      return fmt::format("an index into the {} table", Tabled<T>::name);
    } else if constexpr (shape == Shape::Enumeration) {
      return "an enumeration value";
    } else if constexpr (shape == Shape::Id) {
      return "an unsigned integer that fits 64 bits";
    } else if constexpr (shape == Shape::Signed) {
      return fmt::format("a signed integer that fits {} bits", std::numeric_limits<T>::digits + 1);
    } else {
      return fmt::format("an unsigned integer that fits {} bits", std::numeric_limits<T>::digits);
    }
  }

  /// Turns stored number `number` into leaf `out`; `shown` is the number as
  /// the document shows it, for messages.
  template <class T>
  bool from_number(std::uint64_t number, T& out, std::uint64_t shown) {
    constexpr Shape shape = target_shape<T>();
    if constexpr (shape == Shape::Bool) {
      if (number > 1) return fail(fmt::format("expected 0 or 1, found {}", shown));
      out = number == 1;
    } else if constexpr (is_number_of<T>) {
      using Names = typename T::names;
      const std::size_t entries = entries_of<Names>();
      if (number >= entries) return missing<Names>(shown, entries);
      if (number > std::numeric_limits<std::uint32_t>::max()) return expected_number<std::uint32_t>(shown);
      *out.number = static_cast<std::uint32_t>(number);
    } else if constexpr (shape == Shape::Text) {
      if (number >= tables_.texts.size()) return missing<T>(shown, tables_.texts.size());
      out.assign(tables_.texts[static_cast<std::size_t>(number)]);
      if (!expand(out.size())) return false;
    } else if constexpr (IsTabled<T>) {
      const auto& table = tables_.table<T>();
      if (number >= table.size()) return missing<T>(shown, table.size());
      out = table[static_cast<std::size_t>(number)];
      if (!expand(tables_.row_bytes[table_slot<T>()][static_cast<std::size_t>(number)])) return false;
    } else if constexpr (shape == Shape::Row) {
      if (number == 0) {
        out = nullptr;
      } else if (number - 1 >= tables_.rows.size()) {
        return fail(fmt::format("row {} does not exist: the document has {} rows", shown, tables_.rows.size()));
      } else {
        out = tables_.rows[static_cast<std::size_t>(number - 1)];
      }
    } else if constexpr (shape == Shape::Enumeration) {
      constexpr auto& names = mapping::EnumNames<T>::names;
      if (number >= names.size()) {
        return fail(fmt::format("unknown value {}, expected one of {}", shown, mapping::joined(names)));
      }
      out = static_cast<T>(number);
    } else if constexpr (shape == Shape::Id) {
      out.index = number;
    } else if constexpr (shape == Shape::Signed) {
      if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) return expected_number<T>(shown);
      out = static_cast<T>(number);
    } else {
      if (number > std::numeric_limits<T>::max()) return expected_number<T>(shown);
      out = static_cast<T>(number);
    }
    return true;
  }
  template <class T>
  bool from_number(std::uint64_t number, T& out) {
    return from_number(number, out, number);
  }

  /// How many entries there are of what Names stands for: the texts, or
  /// the rows of its table.
  template <class Names>
  [[nodiscard]] std::size_t entries_of() const noexcept {
    if constexpr (std::is_same_v<Names, std::string>) {
      return tables_.texts.size();
    } else {
      return tables_.table_rows[table_slot<Names>()];
    }
  }

  /// Fails for number `shown`, which names none of the `entries` entries
  /// of what Names stands for.
  template <class Names>
  bool missing(std::uint64_t shown, std::size_t entries) {
    if constexpr (std::is_same_v<Names, std::string>) {
      return fail(fmt::format("text {} does not exist: the document has {} texts", shown, entries));
    } else {
      return fail(fmt::format("{} row {} does not exist: the table has {} rows", Tabled<Names>::name, shown, entries));
    }
  }

  /// Takes the next number of `column` (column `c` of its set) into `out`:
  /// as a leaf, or when Names is given as a number that stands for an entry
  /// of what Names stands for.
  template <class Names, class T>
  bool take_named(T& out, ColumnView& column, std::size_t c) {
    if constexpr (std::is_void_v<Names>) {
      return take_leaf(out, column, c);
    } else {
      static_assert(std::is_same_v<T, std::uint32_t>, "entries are named by 32-bit numbers");
      NumberOf<Names> number{&out};
      return take_leaf(number, column, c);
    }
  }

  template <class T>
  bool from_signed(std::int64_t number, T& out) {
    if constexpr (target_shape<T>() == Shape::Signed) {
      if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max()) {
        return fail(fmt::format("expected {}, found {}", leaf_name<T>(), number));
      }
      out = static_cast<T>(number);
      return true;
    } else {
      if (number >= 0) return from_number(static_cast<std::uint64_t>(number), out);
      return fail(fmt::format("expected {}, found {}", leaf_name<T>(), number));
    }
  }

  template <class T>
  bool expected_number(std::uint64_t shown) {
    return fail(fmt::format("expected {}, found {}", leaf_name<T>(), shown));
  }

  /// Calls `read(i)` for each of `count` elements, with the index on the path.
  template <class Read>
  bool elements(std::uint64_t count, Read&& read) {
    path_.push_back({{}, 0, false});
    for (std::uint64_t i = 0; i < count; ++i) {
      path_.back().index = i;
      if (!read(static_cast<std::size_t>(i))) return false;
    }
    path_.pop_back();
    return true;
  }

  template <class T>
  bool fields(T& out) {
    return std::apply(
        [&](const auto&... field) {
          return ([&] {
            static_assert(std::is_void_v<mapping::names_of<std::remove_cvref_t<decltype(field)>>>,
                          "numbers that stand for entries are read from columns, where they are checked");
            path_.push_back({field.name, 0, true});
            if (!value(field.get(out))) return false;
            path_.pop_back();
            return true;
          }() && ...);
        },
        mapping::Fields<T>::list);
  }

  template <class T>
  bool choice(T& out) {
    constexpr auto& names = mapping::Variants<T>::names;
    using Kind = decltype(T::kind);
    Head head;
    if (!read_head(head, "a choice")) return false;
    if (head.major != 4 || head.argument == 0) {
      return expected(fmt::format("one of {} (an array of its number and fields)", mapping::joined(names)), head);
    }
    std::uint64_t alternative = 0;
    if (!value(alternative)) return false;
    if (alternative >= names.size()) {
      return fail(fmt::format("unknown variant {}, expected one of {}", alternative, mapping::joined(names)));
    }
    bool ok = false;
    [&]<std::size_t... I>(std::index_sequence<I...>) {
      ((alternative == I ? (ok = [&] {
                              using A = std::variant_alternative_t<I, Kind>;
                              using List = std::remove_cvref_t<decltype(mapping::Fields<A>::list)>;
                              constexpr std::size_t count = std::tuple_size_v<List>;
                              if (head.argument != 1 + count) {
                                return fail(fmt::format("expected {} fields of variant \"{}\", found {}", count,
                                                        names[I], head.argument - 1));
                              }
                              out.kind = A{};
                              path_.push_back({names[I], 0, true});
                              if (!fields(std::get<I>(out.kind))) return false;
                              path_.pop_back();
                              return true;
                            }())
                         : false),
       ...);
    }(std::make_index_sequence<std::variant_size_v<Kind>>{});
    return ok;
  }

  /// Reads an embedded item's head and returns where its bytes lie.
  bool embedded(std::size_t& begin, std::size_t& end) {
    Head head;
    if (!read_head(head, "an embedded item")) return false;
    if (head.major != 6 || head.argument != EMBEDDED_TAG) return expected("an embedded item", head);
    Head bytes;
    if (!read_head(bytes, "the bytes of an embedded item")) return false;
    if (bytes.major != 2) return expected("the bytes of an embedded item", bytes);
    std::string_view content;
    if (!take(bytes, content)) return false;
    begin = static_cast<std::size_t>(reinterpret_cast<const unsigned char*>(content.data()) - start_);
    end = begin + content.size();
    return true;
  }

  /// Reads the embedded part in the bytes [begin, end) into `target()`,
  /// now or, when parts are deferred, later.
  template <class Target>
  bool read_part(std::size_t begin, std::size_t end, Target target) {
    if (deferred != nullptr) {
      deferred->push_back({begin, end, path_, [target](Reader& reader) { return reader.whole(target()); }});
      return true;
    }
    Reader part(std::string_view(reinterpret_cast<const char*>(start_), static_cast<std::size_t>(end_ - start_)),
                       begin, end, source_, tables_);
    part.path_ = path_;
    if (part.whole(target())) return true;
    error = std::move(part.error);
    return false;
  }

  /// How many elements to make room for, of the `count` an array claims,
  /// when each takes at least `least` of the bytes left.
  [[nodiscard]] std::size_t room(std::uint64_t count, std::uint64_t least) const noexcept {
    return static_cast<std::size_t>(std::min(count, remaining() / least));
  }

  template <class T>
  bool sequence(std::vector<T>& out) {
    if constexpr (is_leaf<T>) {
      ColumnView column;
      if (!typed_array(column)) return false;
      constexpr Shape shape = mapping::shape<T>;
      if constexpr (shape == Shape::Unsigned) {
        // Numbers no wider than T always fit: copied in one sweep.
        if (!column.is_signed && column.width <= sizeof(T)) {
          out.resize(column.count);
          copy_column(out.data(), column);
          return true;
        }
      }
      // Each element is made as its number is taken.
      out.clear();
      out.reserve(column.count);
      for (std::size_t i = 0; i < column.count; ++i) {
        if (!take_leaf(out.emplace_back(), column, 0)) return false;
      }
      return true;
    } else if constexpr (is_columnar<T>()) {
      return columns(out, column_count<T>(), [&](T& row, Cursors& cursors) { return scatter(row, 0, cursors); });
    } else {
      // Room for what the bytes can hold; each element is made as it is read.
      std::uint64_t count = 0;
      if (!array_head(count, "an array")) return false;
      out.clear();
      out.reserve(room(count, least_bytes<T>()));
      return elements(count, [&](std::size_t i) {
        out.emplace_back();
        if constexpr (is_embedded<T>) {
          // Found again by its index when read later: the list may still grow.
          std::size_t begin = 0;
          std::size_t end = 0;
          if (!embedded(begin, end)) return false;
          return read_part(begin, end, [&out, i]() -> T& { return out[i]; });
        } else {
          return value(out.back());
        }
      });
    }
  }

  /// Reads an array of as many typed arrays as `cursors` has room for, one
  /// into each.
  bool column_arrays(std::span<ColumnView> cursors) {
    if (!array_of(cursors.size(), "columns")) return false;
    path_.push_back({{}, 0, false});
    for (std::size_t c = 0; c < cursors.size(); ++c) {
      path_.back() = {"columns", c, false};
      if (!typed_array(cursors[c])) return false;
    }
    path_.pop_back();
    return true;
  }

  /// Reads an array of `count` typed arrays and fills `out` row by row with
  /// `fill(row, cursors)`; every column must be used up exactly.
  template <class T, class Fill>
  bool columns(std::vector<T>& out, std::size_t count, Fill&& fill) {
    Cursors cursors(count);
    if (!column_arrays(cursors)) return false;
    // The first column has a number for every row; room is made for no more
    // rows than the other columns can fill.
    const std::size_t rows = cursors[0].count;
    out.clear();
    out.reserve(std::min(rows, rows_filled<T>(0, cursors)));
    path_.push_back({{}, 0, false});
    // Rows are filled without keeping the path; a failure names its fields
    // on the way out, and the message is made here.
    scattering_ = true;
    unwound_.clear();
    for (std::size_t row = 0; row < rows; ++row) {
      path_.back().index = row;
      if (!fill(out.emplace_back(), cursors)) {
        scattering_ = false;
        path_.insert(path_.end(), unwound_.rbegin(), unwound_.rend());
        return fail(pending_);
      }
    }
    scattering_ = false;
    path_.pop_back();
    for (std::size_t c = 0; c < count; ++c) {
      if (cursors[c].next != cursors[c].count) {
        return fail(fmt::format("column {} has {} numbers, its rows use {}", c, cursors[c].count, cursors[c].next));
      }
    }
    return true;
  }

  /// Reads a typed array into a view of its numbers.
  bool typed_array(ColumnView& column) {
    Head head;
    if (!read_head(head, "a typed array")) return false;
    const TypedArrayShape shape = head.major == 6 ? typed_array_shape(head.argument) : TypedArrayShape{};
    if (shape.width == 0) return expected("a typed array of integers", head);
    Head bytes;
    if (!read_head(bytes, "the bytes of a typed array")) return false;
    if (bytes.major != 2) return expected("the bytes of a typed array", bytes);
    std::string_view content;
    if (!take(bytes, content)) return false;
    if (content.size() % shape.width != 0) {
      return malformed(bytes.at, fmt::format("a typed array of {}-byte numbers holds {} bytes", shape.width,
                                             content.size()));
    }
    column = ColumnView{reinterpret_cast<const unsigned char*>(content.data()), content.size() / shape.width,
                        shape.width, shape.is_signed, 0};
    return true;
  }

  /// Takes the next number of `column` (column `c` of its set) into leaf `out`.
  template <class T>
  bool take_leaf(T& out, ColumnView& column, std::size_t c) {
    if (column.next == column.count) {
      return fail(fmt::format("column {} has {} numbers, too few for its rows", c, column.count));
    }
    const std::size_t row = column.next++;
    const unsigned char* at = column.data + row * column.width;
    if (column.is_signed) {
      std::int64_t number = 0;
      switch (column.width) {
        case 1: number = static_cast<std::int64_t>(*at) - (*at >= 0x80U ? 0x100 : 0); break;
        case 2: number = static_cast<std::int16_t>(load<std::uint16_t>(at)); break;
        case 4: number = static_cast<std::int32_t>(load<std::uint32_t>(at)); break;
        default: number = static_cast<std::int64_t>(load<std::uint64_t>(at)); break;
      }
      return from_signed(number, out);
    }
    return from_number(number_at(column, row), out);
  }

  /// Copies every number of unsigned `column` into `out`, whose elements are
  /// at least as wide as the column's.
  template <class T>
  static void copy_column(T* out, const ColumnView& column) noexcept {
    if (column.count == 0) return;
    if (column.width == sizeof(T) && std::endian::native == std::endian::little) {
      std::memcpy(out, column.data, column.count * sizeof(T));
      return;
    }
    for (std::size_t i = 0; i < column.count; ++i) out[i] = static_cast<T>(number_at(column, i));
  }

  /// Number `row` of unsigned `column`.
  static std::uint64_t number_at(const ColumnView& column, std::size_t row) noexcept {
    const unsigned char* at = column.data + row * column.width;
    switch (column.width) {
      case 1: return *at;
      case 2: return load<std::uint16_t>(at);
      case 4: return load<std::uint32_t>(at);
      default: return load<std::uint64_t>(at);
    }
  }

  /// The little-endian number in the `sizeof(Word)` bytes at `at`.
  template <class Word>
  static std::uint64_t load(const unsigned char* at) noexcept {
    std::uint64_t word = 0;
    for (std::size_t i = sizeof(Word); i-- > 0;) word = word << 8U | at[i];
    return word;
  }

  /// How many rows of T the columns from `base` can fill: a row takes a
  /// number from the first column of a leaf, an optional or a list, from
  /// that of each field of a record, and from a choice's column and those of
  /// the alternative it chose.
  template <class T>
  static std::size_t rows_filled(std::size_t base, const Cursors& cursors) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (is_leaf<T> || shape == Shape::Optional || shape == Shape::Sequence) {
      return cursors[base].count;
    } else if constexpr (shape == Shape::Choice) {
      using Kind = decltype(T::kind);
      // The alternatives' rows together, saturating.
      std::size_t chosen = 0;
      std::size_t start = base + 1;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        const auto add = [&chosen](std::size_t rows) {
          chosen = rows > std::numeric_limits<std::size_t>::max() - chosen ? std::numeric_limits<std::size_t>::max()
                                                                           : chosen + rows;
        };
        ((add(fields_filled<std::variant_alternative_t<I, Kind>>(start, cursors)),
          start += column_count<std::variant_alternative_t<I, Kind>>()),
         ...);
      }(std::make_index_sequence<std::variant_size_v<Kind>>{});
      return std::min(cursors[base].count, chosen);
    } else {
      return fields_filled<T>(base, cursors);
    }
  }

  /// How many rows of record T the columns from `base` can fill: as many as
  /// its field that can fill the fewest, any number when it has none.
  template <class T>
  static std::size_t fields_filled(std::size_t base, const Cursors& cursors) {
    std::size_t rows = std::numeric_limits<std::size_t>::max();
    std::size_t start = base;
    std::apply(
        [&](const auto&... field) {
          ((rows = std::min(rows, rows_filled<typename std::remove_cvref_t<decltype(field)>::type>(start, cursors)),
            start += column_count<typename std::remove_cvref_t<decltype(field)>::type>()),
           ...);
        },
        mapping::Fields<T>::list);
    return rows;
  }

  /// Fills sequence element `out` from the columns starting at `base`; its
  /// numbers stand for entries of what Names stands for when it is given.
  template <class T, class Names = void>
  bool scatter(T& out, std::size_t base, Cursors& cursors) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (is_leaf<T>) {
      return take_named<Names>(out, cursors[base], base);
    } else if constexpr (shape == Shape::Optional) {
      bool present = false;
      if (!take_leaf(present, cursors[base], base)) return false;
      if (!present) {
        out.reset();
        return true;
      }
      if (!out.has_value()) out.emplace();
      return scatter(*out, base + 1, cursors);
    } else if constexpr (shape == Shape::Sequence) {
      std::uint64_t length = 0;
      if (!take_leaf(length, cursors[base], base)) return false;
      ColumnView& elements = cursors[base + 1];
      if (length > elements.count - elements.next) {
        return fail(fmt::format("column {} has {} numbers, too few for its rows", base + 1, elements.count));
      }
      out.clear();
      out.reserve(static_cast<std::size_t>(length));
      for (std::uint64_t i = 0; i < length; ++i) {
        if (!take_named<Names>(out.emplace_back(), elements, base + 1)) return false;
      }
      return true;
    } else {
      return scatter_record(out, base, cursors);
    }
  }

  template <class T>
  bool scatter_record(T& out, std::size_t base, Cursors& cursors) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Choice) {
      using Kind = decltype(T::kind);
      constexpr auto& names = mapping::Variants<T>::names;
      std::uint64_t alternative = 0;
      if (!take_leaf(alternative, cursors[base], base)) return false;
      if (alternative >= names.size()) {
        return fail(fmt::format("unknown variant {}, expected one of {}", alternative, mapping::joined(names)));
      }
      bool ok = false;
      std::size_t start = base + 1;
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((alternative == I ? (out.kind = std::variant_alternative_t<I, Kind>{},
                              ok = scatter(std::get<I>(out.kind), start, cursors),
                              ok ? 0 : (unwound_.push_back({names[I], 0, true}), 0))
                           : 0,
          start += column_count<std::variant_alternative_t<I, Kind>>()),
         ...);
      }(std::make_index_sequence<std::variant_size_v<Kind>>{});
      return ok;
    } else {
      std::size_t start = base;
      return std::apply(
          [&](const auto&... field) {
            return ([&] {
              using Member = std::remove_cvref_t<decltype(field)>;
              const bool ok = scatter<typename Member::type, mapping::names_of<Member>>(field.get(out), start, cursors);
              if (!ok) unwound_.push_back({field.name, 0, true});
              start += column_count<typename Member::type>();
              return ok;
            }() && ...);
          },
          mapping::Fields<T>::list);
    }
  }

  /// Counts `bytes` more copied out of the tables; checked against the
  /// document's limit a mebibyte at a time, and at the end.
  bool expand(std::uint64_t bytes) {
    unreported_ += bytes;
    if (unreported_ < (std::uint64_t{1} << 20U)) return true;
    if (flush_expansion()) return true;
    // The message is the whole error, not placed at a field: nothing on
    // the way out replaces it.
    expanded_too_far_ = true;
    return false;
  }

  const unsigned char* start_;
  const unsigned char* pos_;
  const unsigned char* end_;
  std::string_view source_;
  const ReadTables& tables_;
  std::vector<mapping::PathStep> path_;
  /// While filling rows from columns: the message of a failure and the
  /// names of the fields it is in, innermost first.
  bool scattering_ = false;
  std::string pending_;
  std::vector<mapping::PathStep> unwound_;
  /// Bytes copied out of the tables and not yet counted in the document's expansion.
  std::uint64_t unreported_ = 0;
  bool expanded_too_far_ = false;
};

}  // namespace kivo_store::compact
