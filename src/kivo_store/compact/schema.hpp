// The schema a compact document carries: the type of every value its body
// and tables hold, with each record's fields by name, each choice's
// alternatives, each enumeration's names, and where parts are embedded.
// It is written from the same type descriptions and form traits that the
// writer and the reader follow, so it says exactly what they store: a reader
// that knows only the form's rules can expand any document from it.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <variant>
#include <vector>

#include "kivo_store/compact/cbor_emitter.hpp"
#include "kivo_store/compact/form.hpp"
#include "kivo_store/detail/sink.hpp"
#include "kivo_store/mapping/descriptions.hpp"
#include "kivo_store/mapping/shapes.hpp"

namespace kivo_store::compact {

/// Builds the schema of a document: type expressions, and the records,
/// choices and enumerations they name, in order of first use.
class SchemaBuilder {
 public:
  /// The type of a value of T where it stands: a leaf's name, a tabled
  /// record as ["table", name], an embedded record as ["embedded", T],
  /// anything else by its contents.
  template <class T>
  void reference(CborEmitter& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Bool) {
      out.string("bool");
    } else if constexpr (IsTabled<T>) {
      out.begin_array(2, false);
      out.string("table");
      out.string(Tabled<T>::name);
    } else if constexpr (shape == Shape::Text) {
      out.string("text");
    } else if constexpr (shape == Shape::Unsigned || shape == Shape::Signed) {
      static constexpr std::array<std::string_view, 4> unsigned_names{"u8", "u16", "u32", "u64"};
      static constexpr std::array<std::string_view, 4> signed_names{"i8", "i16", "i32", "i64"};
      const auto width = static_cast<std::size_t>(std::countr_zero(sizeof(T)));
      out.string(shape == Shape::Signed ? signed_names.at(width) : unsigned_names.at(width));
    } else if constexpr (shape == Shape::Id) {
      out.string("u64");
    } else if constexpr (shape == Shape::Enumeration) {
      out.string(mapping::EnumNames<T>::name);
      if (first_use<T>(mapping::EnumNames<T>::name)) enumeration<T>();
    } else if constexpr (shape == Shape::Row) {
      out.string("row");
    } else if constexpr (shape == Shape::Optional) {
      out.begin_array(2, false);
      out.string("optional");
      reference<typename T::value_type>(out);
    } else if constexpr (is_embedded<T>) {
      out.begin_array(2, false);
      out.string("embedded");
      contents<T>(out);
    } else {
      contents<T>(out);
    }
  }

  /// The type of T stored by its contents (as a table's rows are).
  template <class T>
  void contents(CborEmitter& out) {
    constexpr Shape shape = mapping::shape<T>;
    if constexpr (shape == Shape::Sequence) {
      out.begin_array(2, false);
      out.string("sequence");
      reference<typename T::value_type>(out);
    } else if constexpr (shape == Shape::FixedArray) {
      out.begin_array(3, false);
      out.string("array");
      reference<typename T::value_type>(out);
      out.unsigned_number(std::tuple_size_v<T>);
    } else if constexpr (shape == Shape::Pair) {
      out.begin_array(3, false);
      out.string("pair");
      reference<typename T::first_type>(out);
      reference<typename T::second_type>(out);
    } else if constexpr (shape == Shape::TextMap) {
      out.begin_array(1, false);
      out.string("text_map");
    } else if constexpr (shape == Shape::Map) {
      out.begin_array(3, false);
      out.string("map");
      reference<typename T::key_type>(out);
      reference<typename T::mapped_type>(out);
    } else if constexpr (shape == Shape::Choice) {
      out.string(mapping::Variants<T>::name);
      if (first_use<T>(mapping::Variants<T>::name)) choice<T>();
    } else if constexpr (shape == Shape::Record) {
      out.string(mapping::Fields<T>::name);
      if (first_use<T>(mapping::Fields<T>::name)) record<T>();
    } else {
      static_assert(mapping::unhandled_shape<T>, "a shape this walker does not take");
    }
  }

  /// A list of fields as [[name, type], ...]; each type wrapped in an
  /// embedded item where `wrap` says so.
  template <class List>
  void fields(CborEmitter& out, const List& list, bool wrap = false) {
    out.begin_array(std::tuple_size_v<List>, false);
    std::apply(
        [&](const auto&... field) {
          (
              [&] {
                using T = typename std::remove_cvref_t<decltype(field)>::type;
                out.begin_array(2, false);
                out.string(field.name);
                if (wrap && is_wrapped_member<T>()) {
                  out.begin_array(2, false);
                  out.string("embedded");
                }
                reference<T>(out);
              }(),
              ...);
        },
        list);
  }

  /// A named definition: its name and its encoded value.
  struct Definition {
    std::string_view name;
    std::string bytes;
  };
  std::vector<Definition> records;
  std::vector<Definition> choices;
  std::vector<Definition> enumerations;
  /// Names that two types share; none may.
  std::vector<std::string_view> clashes;

 private:
  /// Whether `name` is met for the first time. A name that another type
  /// took first is noted in `clashes`: a schema names each type once.
  template <class T>
  bool first_use(std::string_view name) {
    const auto [entry, added] = named_.try_emplace(name, &type_identity<T>);
    if (!added && entry->second != &type_identity<T>) clashes.push_back(name);
    return added;
  }
  /// One address per type, which tells types apart.
  template <class T>
  static constexpr char type_identity = 0;

  /// Encodes what `write` emits into the next slot of `into`, reserved
  /// before the types it names are entered after it.
  template <class Write>
  void define(std::vector<Definition>& into, std::string_view name, Write&& write) {
    const std::size_t slot = into.size();
    into.push_back({name, {}});
    std::string bytes;
    {
      detail::Sink sink(bytes);
      CborEmitter out(sink);
      write(out);
      sink.flush();
    }
    into[slot].bytes = std::move(bytes);
  }

  template <class T>
  void record() {
    define(records, mapping::Fields<T>::name, [&](CborEmitter& out) { fields(out, mapping::Fields<T>::list); });
  }

  template <class T>
  void choice() {
    using Kind = decltype(T::kind);
    define(choices, mapping::Variants<T>::name, [&](CborEmitter& out) {
      out.begin_array(std::variant_size_v<Kind>, false);
      [&]<std::size_t... I>(std::index_sequence<I...>) {
        ((out.begin_array(2, false), out.string(mapping::Variants<T>::names[I]),
          fields(out, mapping::Fields<std::variant_alternative_t<I, Kind>>::list)),
         ...);
      }(std::make_index_sequence<std::variant_size_v<Kind>>{});
    });
  }

  template <class E>
  void enumeration() {
    define(enumerations, mapping::EnumNames<E>::name, [&](CborEmitter& out) {
      out.begin_array(mapping::EnumNames<E>::names.size(), false);
      for (const std::string_view name : mapping::EnumNames<E>::names) out.string(name);
    });
  }

  std::unordered_map<std::string_view, const char*> named_;
};

/// The schema of a compact document whose body holds `body_fields` (a
/// tuple of fields) and, when `rows`, the shared rows: a map of
///   "tables": [[name, row type], ...] in table order,
///   "rows": the type of a shared row (only where the kind has them),
///   "body": [[name, type], ...] in stored order,
///   "records": {name: [[field, type], ...]},
///   "choices": {name: [[alternative, [[field, type], ...]], ...]},
///   "enumerations": {name: [value name, ...]}.
template <class List>
std::string encode_schema(const List& body_fields, bool rows, std::vector<std::string_view>* clashes = nullptr) {
  std::string bytes;
  detail::Sink sink(bytes);
  CborEmitter out(sink);
  SchemaBuilder builder;
  out.begin_object(rows ? 6 : 5);
  out.key("tables");
  out.begin_array(TABLE_COUNT, false);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out.begin_array(2, false), out.string(Tabled<std::tuple_element_t<I, TabledTypes>>::name),
      builder.contents<std::tuple_element_t<I, TabledTypes>>(out)),
     ...);
  }(std::make_index_sequence<TABLE_COUNT>{});
  if (rows) {
    out.key("rows");
    builder.contents<std::vector<std::uint32_t>>(out);
  }
  out.key("body");
  builder.fields(out, body_fields, true);
  const auto definitions = [&](std::string_view key, const std::vector<SchemaBuilder::Definition>& list) {
    out.key(key);
    out.begin_object(list.size());
    for (const auto& definition : list) {
      out.key(definition.name);
      sink.append(definition.bytes);
    }
  };
  definitions("records", builder.records);
  definitions("choices", builder.choices);
  definitions("enumerations", builder.enumerations);
  sink.flush();
  if (clashes != nullptr) *clashes = std::move(builder.clashes);
  return bytes;
}

/// stored_record<R>: the record whose document R holds; R itself, or the
/// record that profile columns read and write the document of.
template <class R>
struct StoredRecord {
  using type = R;
};
template <class R>
  requires requires { typename mapping::Document<R>::record; }
struct StoredRecord<R> {
  using type = typename mapping::Document<R>::record;
};
template <class R>
using stored_record = typename StoredRecord<R>::type;

/// The names that two types of the schema of Record's documents share:
/// none, or a reader could not tell them apart.
template <class Record>
std::vector<std::string_view> schema_name_clashes() {
  using D = mapping::Document<stored_record<Record>>;
  std::vector<std::string_view> clashes;
  (void)encode_schema(D::fields, D::rows, &clashes);
  return clashes;
}

/// The schema of every compact document that holds Record, made once.
template <class Record>
const std::string& document_schema() {
  using D = mapping::Document<stored_record<Record>>;
  static const std::string schema = encode_schema(D::fields, D::rows);
  return schema;
}

}  // namespace kivo_store::compact
