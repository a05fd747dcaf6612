// The typed pull reader: walks a parsed tape along the record descriptions,
// filling the record and keeping the path for messages.
#pragma once

#include <algorithm>
#include <bit>
#include <concepts>
#include <cstdint>
#include <limits>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "kivo_io/json_text.hpp"
#include "kivo_io/text.hpp"
#include "kivo_store/json/tape.hpp"
#include "kivo_store/mapping/descriptions.hpp"
#include "kivo_store/mapping/shapes.hpp"

namespace kivo_store::json {

using mapping::Shape;

template <class T>
constexpr std::uint64_t least_tokens();

/// The fewest tokens the fields of record T take: a token for each.
template <class T>
constexpr std::uint64_t least_field_tokens() {
  using List = std::remove_cvref_t<decltype(mapping::Fields<T>::list)>;
  return []<std::size_t... I>(std::index_sequence<I...>) {
    return (std::uint64_t{0} + ... + least_tokens<typename std::tuple_element_t<I, List>::type>());
  }(std::make_index_sequence<std::tuple_size_v<List>>{});
}

/// The fewest tokens a value of T takes on a tape: a record its object and
/// its fields, a choice its object, the object of the alternative and the
/// fields of the smallest one, anything else one (small numbers in an array
/// share tokens, four to one, so a list of them is made room for by its
/// count alone). Readers make room for no more elements of an array than its
/// tokens can hold.
template <class T>
constexpr std::uint64_t least_tokens() {
  constexpr Shape shape = mapping::shape<T>;
  if constexpr (shape == Shape::Choice) {
    using Kind = decltype(T::kind);
    return 2 + []<std::size_t... I>(std::index_sequence<I...>) {
      return std::min({least_field_tokens<std::variant_alternative_t<I, Kind>>()...});
    }(std::make_index_sequence<std::variant_size_v<Kind>>{});
  } else if constexpr (shape == Shape::Record) {
    return 1 + least_field_tokens<T>();
  } else {
    return 1;
  }
}

class Reader {
 public:
  static constexpr std::uint64_t NO_POSITION = std::numeric_limits<std::uint64_t>::max();

  Reader(const Tape& tape, std::string_view source) : tape_(tape), source_(source) {}

  /// The shared rows of the document, by index, owned by the caller (readers
  /// of the parts of one document share them); none when unset.
  const std::vector<kivo_compiler::ExchangeRow>* rows = nullptr;
  /// The message of the first failure.
  std::string error;

  /// Records `message` at the current place and returns false.
  bool fail(std::string_view message) {
    std::string pointer;
    for (const PathEntry& entry : path_) {
      pointer += '/';
      if (entry.key == 0) {
        pointer += fmt::format_int(entry.index).str();
        continue;
      }
      kivo_io::append_json_pointer_token(pointer, tape_.key_name(entry.key - 1));
    }
    if (kivo_io::utf8_error_at(pointer) != std::string_view::npos || pointer.find('\n') != std::string::npos) {
      pointer = kivo_io::quote_text(pointer);
    }
    error = pointer.empty() ? fmt::format("{}: {}", source_, message)
                            : fmt::format("{}: {}: {}", source_, pointer, message);
    return false;
  }

  /// Returns what `token` is, for "found ..." in messages.
  [[nodiscard]] std::string describe(const Token& token) const {
    switch (token.kind()) {
      case TokenKind::Null: return "null";
      case TokenKind::False: return "false";
      case TokenKind::True: return "true";
      case TokenKind::Unsigned: return fmt::format_int(token.value).str();
      case TokenKind::U32Run: return "a run of numbers";
      case TokenKind::Negative: return fmt::format_int(static_cast<std::int64_t>(token.value)).str();
      case TokenKind::Float: return std::string(tape_.text(token));
      case TokenKind::String: return "a string";
      case TokenKind::Binary: return "a byte string";
      case TokenKind::Object: return "an object";
      case TokenKind::Array: return "an array";
    }
    return "an unknown value";
  }

  bool expected(std::string_view what, const Token& token) {
    return fail(fmt::format("expected {}, found {}", what, describe(token)));
  }

  /// Calls `visit(position, token)` for each element of the array `token` at
  /// `position`, with the element's index on the path. Elements packed in a
  /// run have no position of their own.
  template <class Visit>
  bool for_each_element(std::uint64_t position, const Token& token, Visit&& visit) {
    path_.push_back(PathEntry{0, 0});
    std::uint64_t index = 0;
    for (std::uint64_t at = position + 1; at < token.value; at = tape_.next(at)) {
      const Token& element = tape_.at(at);
      if (element.kind() == TokenKind::U32Run) {
        for (std::uint32_t k = 0; k < element.extra; ++k) {
          path_.back().index = index++;
          const Token value{static_cast<std::uint32_t>(TokenKind::Unsigned), 0, tape_.run_value(at, k)};
          if (!visit(NO_POSITION, value)) return false;
        }
        continue;
      }
      path_.back().index = index++;
      if (!visit(at, element)) return false;
    }
    path_.pop_back();
    return true;
  }

  /// Calls `visit(position, token, name)` for each member of the object
  /// `token` at `position`, with the member's key on the path.
  template <class Visit>
  bool for_each_member(std::uint64_t position, const Token& token, Visit&& visit) {
    path_.push_back(PathEntry{0, 0});
    for (std::uint64_t at = position + 1; at < token.value; at = tape_.next(at)) {
      const Token& member = tape_.at(at);
      path_.back().key = member.key();
      if (!visit(at, member, tape_.key_name(member.key() - 1))) return false;
    }
    path_.pop_back();
    return true;
  }

  /// Reads the fields of `fields` from the object `token` into `out`, skipping
  /// the members named in `handled`; refuses unknown, duplicate and missing fields.
  template <class Tuple, class Record>
  bool read_fields(std::uint64_t position, const Token& token, const Tuple& fields, Record& out,
                   std::span<const std::string_view> handled = {}) {
    if (token.kind() != TokenKind::Object) return expected("an object", token);
    static constexpr std::size_t count = std::tuple_size_v<Tuple>;
    static_assert(count < 64);
    const auto names = mapping::field_names(fields);
    std::uint64_t seen = 0;
    std::size_t next = 0;
    const bool read = for_each_member(position, token, [&](std::uint64_t at, const Token& member,
                                                           std::string_view name) {
      std::size_t index = next < count && same_name(names[next], name) ? next : find_name(names, name);
      if (index == count) {
        for (const std::string_view skip : handled) {
          if (skip == name) return true;
        }
        path_.pop_back();
        return fail(fmt::format("unexpected field {}", kivo_io::quote_text(name)));
      }
      const std::uint64_t bit = std::uint64_t{1} << index;
      if ((seen & bit) != 0) {
        path_.pop_back();
        return fail(fmt::format("duplicate field {}", kivo_io::quote_text(name)));
      }
      seen |= bit;
      next = index + 1;
      return read_field(at, member, fields, out, index, std::make_index_sequence<count>{});
    });
    if (!read) return false;
    if (seen != (std::uint64_t{1} << count) - 1) {
      return fail(fmt::format("missing field \"{}\"", names[static_cast<std::size_t>(std::countr_one(seen))]));
    }
    return true;
  }

  /// Reads the member at `position` of the object being read into `out`,
  /// with its key on the path.
  template <class T>
  bool read_member(std::uint64_t position, T& out) {
    const Token& member = tape_.at(position);
    path_.push_back(PathEntry{member.key(), 0});
    if (!read(position, member, out)) return false;
    path_.pop_back();
    return true;
  }

  /// Reads any stored value into `out`.
  template <class T>
  bool read(std::uint64_t position, const Token& token, T& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Bool) {
      if (token.kind() != TokenKind::True && token.kind() != TokenKind::False) return expected("a boolean", token);
      out = token.kind() == TokenKind::True;
      return true;
    } else if constexpr (shape == Shape::Id) {
      return read(position, token, out.index);
    } else if constexpr (shape == Shape::Unsigned) {
      if (token.kind() != TokenKind::Unsigned || token.value > std::numeric_limits<T>::max()) {
        return expected_unsigned<T>(token);
      }
      out = static_cast<T>(token.value);
      return true;
    } else if constexpr (shape == Shape::Signed) {
      const auto value = static_cast<std::int64_t>(token.value);
      const bool fits = token.kind() == TokenKind::Unsigned
                            ? token.value <= static_cast<std::uint64_t>(std::numeric_limits<T>::max())
                            : token.kind() == TokenKind::Negative && value >= std::numeric_limits<T>::min();
      if (!fits) {
        return expected(fmt::format("a signed integer that fits {} bits", std::numeric_limits<T>::digits + 1), token);
      }
      out = static_cast<T>(value);
      return true;
    } else if constexpr (shape == Shape::Text) {
      std::string_view text;
      if (!read_text(token, text)) return false;
      out.assign(text);
      return true;
    } else if constexpr (shape == Shape::Enumeration) {
      std::string_view text;
      if (!read_text(token, text)) return false;
      constexpr auto& names = mapping::EnumNames<T>::names;
      const std::size_t index = find_name(names, text);
      if (index == names.size()) {
        return fail(
            fmt::format("unknown value {}, expected one of {}", kivo_io::quote_text(text), mapping::joined(names)));
      }
      out = static_cast<T>(index);
      return true;
    } else if constexpr (shape == Shape::Row) {
      if (token.kind() == TokenKind::Null) {
        out = nullptr;
        return true;
      }
      std::uint64_t index = 0;
      if (!read(position, token, index)) return false;
      const std::size_t count = rows != nullptr ? rows->size() : 0;
      if (index >= count) {
        return fail(fmt::format("row {} does not exist: the document has {} rows", index, count));
      }
      out = (*rows)[static_cast<std::size_t>(index)];
      return true;
    } else if constexpr (shape == Shape::Optional) {
      if (token.kind() == TokenKind::Null) {
        out.reset();
        return true;
      }
      if (!out.has_value()) out.emplace();
      return read(position, token, *out);
    } else if constexpr (shape == Shape::Sequence) {
      if (token.kind() != TokenKind::Array) return expected("an array", token);
      out.clear();
      out.reserve(room<typename T::value_type>(position, token));
      return for_each_element(position, token, [&](std::uint64_t at, const Token& element) {
        return read(at, element, out.emplace_back());
      });
    } else if constexpr (shape == Shape::FixedArray) {
      if (token.kind() != TokenKind::Array || token.extra != out.size()) {
        return expected(fmt::format("an array of {} elements", out.size()), token, token.extra);
      }
      std::size_t index = 0;
      return for_each_element(position, token, [&](std::uint64_t at, const Token& element) {
        return read(at, element, out[index++]);
      });
    } else if constexpr (shape == Shape::Pair) {
      if (token.kind() != TokenKind::Array || token.extra != 2) {
        return expected("an array of 2 elements", token, token.extra);
      }
      std::size_t index = 0;
      return for_each_element(position, token, [&](std::uint64_t at, const Token& element) {
        return index++ == 0 ? read(at, element, out.first) : read(at, element, out.second);
      });
    } else if constexpr (shape == Shape::TextMap) {
      if (token.kind() != TokenKind::Object) return expected("an object", token);
      out.clear();
      return for_each_member(position, token, [&](std::uint64_t at, const Token& member, std::string_view name) {
        if (const std::size_t bad = kivo_io::utf8_error_at(name); bad != std::string_view::npos) {
          return fail(fmt::format("expected a UTF-8 key, found a key with an invalid byte at offset {}", bad));
        }
        const std::size_t before = out.size();
        const auto entry = out.emplace_hint(out.end(), std::string(name), std::string());
        if (out.size() == before) {
          path_.pop_back();
          return fail(fmt::format("duplicate key {}", kivo_io::quote_text(name)));
        }
        return read(at, member, entry->second);
      });
    } else if constexpr (shape == Shape::Map) {
      if (token.kind() != TokenKind::Array) return expected("an array", token);
      out.clear();
      return for_each_element(position, token, [&](std::uint64_t at, const Token& element) {
        std::pair<typename T::key_type, typename T::mapped_type> entry;
        if (!read(at, element, entry)) return false;
        const std::size_t before = out.size();
        const auto key = entry.first;
        out.emplace_hint(out.end(), std::move(entry));
        if (out.size() == before) return fail(fmt::format("duplicate key {}", key));
        return true;
      });
    } else if constexpr (shape == Shape::Choice) {
      return read_variant(position, token, out);
    } else if constexpr (shape == Shape::Record) {
      return read_fields(position, token, mapping::Fields<T>::list, out);
    } else {
      static_assert(mapping::unhandled_shape<T>, "a shape this walker does not take");
      return false;
    }
  }

 private:
  struct PathEntry {
    /// Id + 1 of the member's key, or 0 for an array element.
    std::uint32_t key;
    std::uint64_t index;
  };

  /// The path to the value being read: a stack that keeps its storage.
  class Path {
   public:
    Path() : entries_(MAX_DEPTH + 2) {}
    void push_back(PathEntry entry) {
      if (size_ == entries_.size()) entries_.resize(size_ * 2);
      entries_[size_++] = entry;
    }
    void pop_back() noexcept { --size_; }
    [[nodiscard]] PathEntry& back() noexcept { return entries_[size_ - 1]; }
    [[nodiscard]] const PathEntry* begin() const noexcept { return entries_.data(); }
    [[nodiscard]] const PathEntry* end() const noexcept { return entries_.data() + size_; }

   private:
    std::vector<PathEntry> entries_;
    std::size_t size_ = 0;
  };

  /// How many elements of T to make room for in the array `token` at
  /// `position`: its count, but no more than the tokens inside it can hold.
  template <class T>
  [[nodiscard]] static std::size_t room(std::uint64_t position, const Token& token) {
    constexpr std::uint64_t least = least_tokens<T>();
    if constexpr (least == 1) {
      return token.extra;
    } else {
      return static_cast<std::size_t>(std::min<std::uint64_t>(token.extra, (token.value - position - 1) / least));
    }
  }

  /// Fails for `token` where an unsigned integer of type T belongs: out of
  /// line, so that reading the numbers of a long array stays small enough to
  /// be inlined.
  template <class T>
  [[gnu::cold, gnu::noinline]] bool expected_unsigned(const Token& token) {
    return expected(fmt::format("an unsigned integer that fits {} bits", std::numeric_limits<T>::digits), token);
  }

  bool expected(std::string_view what, const Token& token, std::uint32_t elements) {
    if (token.kind() != TokenKind::Array) return expected(what, token);
    return fail(fmt::format("expected {}, found {}", what, elements));
  }

  template <std::size_t N>
  static std::size_t find_name(const std::array<std::string_view, N>& names, std::string_view name) {
    for (std::size_t i = 0; i < N; ++i) {
      if (same_name(names[i], name)) return i;
    }
    return N;
  }

  bool read_text(const Token& token, std::string_view& text) {
    if (token.kind() != TokenKind::String) return expected("a string", token);
    text = tape_.text(token);
    if (const std::size_t bad = kivo_io::utf8_error_at(text); bad != std::string_view::npos) {
      return fail(fmt::format("expected UTF-8 text, found a string with an invalid byte at offset {}", bad));
    }
    return true;
  }

  template <class Tuple, class Record, std::size_t... I>
  bool read_field([[maybe_unused]] std::uint64_t at, [[maybe_unused]] const Token& member,
                  [[maybe_unused]] const Tuple& fields, [[maybe_unused]] Record& out,
                  [[maybe_unused]] std::size_t index, std::index_sequence<I...> /*indexes*/) {
    bool ok = false;
    ((index == I ? (ok = read(at, member, std::get<I>(fields).get(out)), 0) : 0), ...);
    return ok;
  }

  template <class T>
  bool read_variant(std::uint64_t position, const Token& token, T& out) {
    constexpr auto& names = mapping::Variants<T>::names;
    if (token.kind() != TokenKind::Object) {
      return expected(fmt::format("an object naming one of {}", mapping::joined(names)), token);
    }
    if (token.extra != 1) {
      return fail(fmt::format("expected one variant of {}, found an object with {} fields", mapping::joined(names),
                              token.extra));
    }
    const Token& member = tape_.at(position + 1);
    const std::string_view name = tape_.key_name(member.key() - 1);
    const std::size_t index = find_name(names, name);
    if (index == names.size()) {
      return fail(
          fmt::format("unknown variant {}, expected one of {}", kivo_io::quote_text(name), mapping::joined(names)));
    }
    path_.push_back(PathEntry{member.key(), 0});
    if (!emplace_and_read(position + 1, member, out.kind, index,
                          std::make_index_sequence<std::variant_size_v<decltype(out.kind)>>{})) {
      return false;
    }
    path_.pop_back();
    return true;
  }

  template <class Variant, std::size_t... I>
  bool emplace_and_read(std::uint64_t at, const Token& member, Variant& kind, std::size_t index,
                        std::index_sequence<I...> /*indexes*/) {
    bool ok = false;
    // Assigned rather than emplaced: the alternatives' default construction is
    // not visible to the variant's emplace.
    ((index == I ? (kind = std::variant_alternative_t<I, Variant>{}, ok = read(at, member, std::get<I>(kind)), 0)
                 : 0),
     ...);
    return ok;
  }

  const Tape& tape_;
  std::string_view source_;
  Path path_;
};

}  // namespace kivo_store::json
