#include "kivo_store/stored_forms.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <limits>
#include <new>
#include <memory>
#include <optional>

#include "kivo_io/file_names.hpp"
#include "kivo_io/files.hpp"
#include "kivo_io/parallel.hpp"
#include "kivo_store/compact/column_reading.hpp"
#include "kivo_store/compact/document.hpp"
#include "kivo_store/compact/form.hpp"
#include "kivo_store/compact/reader.hpp"
#include "kivo_store/compact/schema.hpp"
#include "kivo_store/compact/writer.hpp"
#include "kivo_store/detail/sink.hpp"
#include "kivo_store/json/emitter.hpp"
#include "kivo_store/json/parsing.hpp"
#include "kivo_store/json/reader.hpp"
#include "kivo_store/json/tape.hpp"
#include "kivo_store/json/writer.hpp"
#include "kivo_store/mapping/descriptions.hpp"
#include "kivo_store/version1/decoder.hpp"

namespace kivo_store {

namespace {

using mapping::Document;

// ---------------------------------------------------------------------------
// Shared rows
// ---------------------------------------------------------------------------

const std::vector<kivo_compiler::LoweredTileProgram>& programs_of(const kivo_records::Program& program) {
  return program.tile_programs;
}
const std::vector<kivo_compiler::LoweredTileProgram>& programs_of(
    const std::vector<kivo_compiler::LoweredTileProgram>& programs) {
  return programs;
}

/// Numbers the distinct rows of `record`'s exchange steps in order of first use.
template <class Record>
mapping::RowTable collect_rows(const Record& record) {
  mapping::RowTable table;
  for (const auto& program : programs_of(record)) {
    for (const auto& step : program.steps) {
      if (const auto* exchange = std::get_if<kivo_compiler::LoweredTileStep::Exchange>(&step.kind)) {
        table.add(exchange->row);
      }
    }
  }
  return table;
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

/// Writes the head of the compact document of Record, of `members`
/// members in all: its format, version and schema.
template <class Record>
void write_compact_head(compact::CborEmitter& out, std::size_t members) {
  out.begin_object(members);
  out.key("format");
  out.string(Document<compact::stored_record<Record>>::format);
  out.key("version");
  out.unsigned_number(compact::COMPACT_VERSION);
  out.key("schema");
  out.item(compact::document_schema<Record>());
}

/// Writes the document's texts as one embedded part.
template <class Texts>
void write_texts(compact::Writer& writer, const Texts& texts) {
  writer.emitter().key("texts");
  writer.wrapped_part([&](compact::Writer& part) {
    part.emitter().begin_array(texts.size(), false);
    for (const auto& text : texts) part.emitter().string(text);
  });
}

/// Writes `value` as a member of the body, in an embedded part of its own
/// unless it is one already.
template <class T>
void write_member(compact::Writer& writer, std::string_view name, const T& value) {
  writer.emitter().key(name);
  if constexpr (compact::is_wrapped_member<T>()) {
    writer.wrapped_part([&](compact::Writer& part) { part.value(value); });
  } else {
    writer.value(value);
  }
}

/// Writes the compact binary document of `record` into `sink`: format,
/// version, schema, the texts, the tables of tabled records, the shared rows
/// when the kind has them, then the body's fields, each of these an
/// embedded part. On failure returns "/path: message".
template <class Record>
kivo::Result<void> write_compact(detail::Sink& sink, const Record& record) {
  using D = Document<Record>;
  constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(D::fields)>>;
  compact::WriteTables tables;
  compact::Collector collector(tables);
  const bool collected = std::apply(
      [&](const auto&... field) { return (collector.member(field.name, field.get(record)) && ...); }, D::fields);
  if (!collected) return kivo::fail_with(std::move(collector.error));

  compact::Writer writer(sink, tables);
  auto& out = writer.emitter();
  write_compact_head<Record>(out, 5 + (D::rows ? 1 : 0) + field_count);
  write_texts(writer, tables.texts);
  out.key("tables");
  out.begin_object(compact::TABLE_COUNT);
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    ((out.key(compact::Tabled<std::tuple_element_t<I, compact::TabledTypes>>::name),
      writer.wrapped_part([&](compact::Writer& part) { part.table(std::get<I>(tables.records).rows); })),
     ...);
  }(std::make_index_sequence<compact::TABLE_COUNT>{});
  if constexpr (D::rows) {
    out.key("rows");
    writer.wrapped_part([&](compact::Writer& part) { part.table(tables.rows.rows); });
  }
  std::apply([&](const auto&... field) { (write_member(writer, field.name, field.get(record)), ...); }, D::fields);
  return {};
}

/// Writes profile columns (a report's or a layout's) as the compact
/// document of the record they hold: the same bytes as write_compact of
/// that record, since the columns number its texts, lists and steps in the
/// order its first walk would. On failure returns "/path: message".
template <class Columns>
kivo::Result<void> write_compact_columns(detail::Sink& sink, const Columns& columns) {
  using D = Document<Columns>;
  constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(D::fields)>>;
  for (std::size_t t = 0; t < columns.texts.size(); ++t) {
    if (const std::size_t bad = kivo_io::utf8_error_at(columns.texts[t]); bad != std::string_view::npos) {
      return kivo::fail("/texts/{}: text {} is not valid UTF-8 (byte {})", t, kivo_io::quote_text(columns.texts[t]),
                        bad);
    }
  }
  for (std::size_t s = 0; s < columns.steps.size(); ++s) {
    const auto kind = static_cast<std::size_t>(columns.steps[s].kind);
    if (kind >= mapping::EnumNames<kivo_package::ProfileStepKind>::names.size()) {
      return kivo::fail("/tables/steps/{}/kind: enumeration value {} has no name", s, kind);
    }
  }
  const compact::WriteTables none;
  compact::Writer writer(sink, none);
  auto& out = writer.emitter();
  write_compact_head<Columns>(out, 5 + field_count);
  write_texts(writer, columns.texts);
  out.key("tables");
  out.begin_object(compact::TABLE_COUNT);
  out.key(compact::Tabled<kivo_compiler::SpecializationKey>::name);
  writer.wrapped_part(
      [](compact::Writer& part) { part.table(std::vector<const kivo_compiler::SpecializationKey*>{}); });
  out.key(compact::Tabled<std::map<std::string, std::string>>::name);
  writer.wrapped_part(
      [](compact::Writer& part) { part.table(std::vector<const std::map<std::string, std::string>*>{}); });
  out.key(compact::Tabled<std::vector<kivo_package::ProfileMetadata>>::name);
  writer.wrapped_part([&](compact::Writer& part) {
    part.emitter().begin_array(columns.annotations.size(), false);
    for (std::size_t list = 0; list < columns.annotations.size(); ++list) part.columns_of(columns.annotations[list]);
  });
  out.key(compact::Tabled<kivo_package::ProfileStep>::name);
  writer.wrapped_part(
      [&](compact::Writer& part) { part.table(std::span<const kivo_records::StepRow>(columns.steps)); });
  std::apply([&](const auto&... field) { (write_member(writer, field.name, field.get(columns)), ...); }, D::fields);
  return {};
}

/// Writes the document of `record` into `sink`; on failure returns "/path: message".
template <class Record>
kivo::Result<void> write_document(detail::Sink& sink, const Record& record, Encoding encoding) {
  using D = Document<Record>;
  mapping::RowTable rows;
  if constexpr (D::rows) rows = collect_rows(record);
  const auto emit = [&](auto& out) -> kivo::Result<void> {
    json::Writer writer(out, &rows);
    out.begin_object(2 + (D::rows ? 1 : 0) + std::tuple_size_v<std::remove_cvref_t<decltype(D::fields)>>);
    out.key("format");
    out.string(D::format);
    out.key("version");
    out.unsigned_number(mapping::DOCUMENT_VERSION);
    if constexpr (D::rows) {
      out.key("rows");
      out.begin_array(rows.rows.size(), false);
      for (const auto* row : rows.rows) {
        if (!writer.write(*row)) return kivo::fail_with(std::move(writer.error));
      }
      out.end_array();
    }
    if (!writer.write_members(D::fields, record)) return kivo::fail_with(std::move(writer.error));
    out.end_object();
    out.finish();
    return {};
  };
  if (encoding == Encoding::Json) {
    json::JsonEmitter out(sink);
    return emit(out);
  }
  return write_compact(sink, record);
}

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

/// Returns what `read()` returns, or the reading's message for memory
/// running out or any other exception that escapes it.
template <class Read>
auto guarded_reading(std::string_view source, Read&& read) -> decltype(read()) {
  try {
    return read();
  } catch (const std::bad_alloc&) {
    return kivo::fail("{}: out of memory while reading", source);
  } catch (const std::exception& ex) {
    return kivo::fail("{}: cannot read: {}", source, ex.what());
  }
}

/// The message for a document of kind `kind` read as one of kind `expected`.
/// A kind name is shown as it is; anything stranger is quoted.
std::string another_kind(std::string_view source, std::string_view kind, std::string_view expected) {
  const bool plain = !kind.empty() && kind.find_first_not_of("abcdefghijklmnopqrstuvwxyz0123456789-") ==
                                          std::string_view::npos;
  return fmt::format("{}: is a {} document, expected {}", source, plain ? std::string(kind) : kivo_io::quote_text(kind),
                     expected);
}

/// Returns the member of the object at the root named `name`, or no position.
std::uint64_t find_member(const json::Tape& tape, std::string_view name) {
  const json::Token& root = tape.at(0);
  for (std::uint64_t at = 1; at < root.value; at = tape.next(at)) {
    if (tape.key_name(tape.at(at).key() - 1) == name) return at;
  }
  return json::Reader::NO_POSITION;
}

template <class Record>
kivo::Result<Record> read_document(const json::Tape& tape, std::string_view source) {
  using D = Document<Record>;
  json::Reader reader(tape, source);
  const json::Token& root = tape.at(0);
  if (root.kind() != json::TokenKind::Object) {
    return kivo::fail("{}: expected a {} document (an object), found {}", source, D::format, reader.describe(root));
  }

  const std::uint64_t format = find_member(tape, "format");
  if (format == json::Reader::NO_POSITION) return kivo::fail("{}: missing field \"format\"", source);
  const json::Token& format_token = tape.at(format);
  if (format_token.kind() != json::TokenKind::String) {
    return kivo::fail("{}: /format: expected a string, found {}", source, reader.describe(format_token));
  }
  const std::string_view kind = tape.text(format_token);
  if (kind != D::format) {
    return kivo::fail_with(another_kind(source, kind, D::format));
  }

  const std::uint64_t version = find_member(tape, "version");
  if (version == json::Reader::NO_POSITION) return kivo::fail("{}: missing field \"version\"", source);
  const json::Token& version_token = tape.at(version);
  if (version_token.kind() != json::TokenKind::Unsigned) {
    return kivo::fail("{}: /version: expected an unsigned integer, found {}", source,
                      reader.describe(version_token));
  }
  if (compact::is_compact_version(version_token.value)) {
    return kivo::fail("{}: a version {} {} document is binary and starts with its format and version", source,
                      version_token.value, D::format);
  }
  if (version_token.value != mapping::DOCUMENT_VERSION) {
    return kivo::fail("{}: unsupported {} version {} (this build reads versions {} to {})", source, D::format,
                      version_token.value, mapping::DOCUMENT_VERSION, compact::COMPACT_VERSION);
  }

  static constexpr std::array<std::string_view, 3> handled{"format", "version", "rows"};
  std::vector<kivo_compiler::ExchangeRow> rows;
  if constexpr (D::rows) {
    // Read first, wherever it stands, so that steps can share its rows.
    const std::uint64_t rows_at = find_member(tape, "rows");
    if (rows_at == json::Reader::NO_POSITION) return kivo::fail("{}: missing field \"rows\"", source);
    std::vector<std::vector<std::uint32_t>> words;
    if (!reader.read_member(rows_at, words)) return kivo::fail_with(std::move(reader.error));
    rows.reserve(words.size());
    for (auto& row : words) rows.push_back(kivo_compiler::make_row(std::move(row)));
    reader.rows = &rows;
  }
  Record record{};
  if (!reader.read_fields(0, root, D::fields, record, std::span(handled).first(D::rows ? 3 : 2))) {
    return kivo::fail_with(std::move(reader.error));
  }
  return record;
}

/// The kind and version of a binary document that starts with its format
/// and version, as the writer puts them; nothing for any other document.
std::optional<std::pair<std::string_view, std::uint64_t>> leading_kind(std::string_view bytes) {
  const compact::ReadTables none;
  compact::Reader reader(bytes, 0, bytes.size(), "", none);
  compact::Reader::Head head;
  std::string_view kind;
  if (!reader.read_head(head, "") || head.major != 5 || !reader.key("format") || !reader.text_item(kind) ||
      !reader.key("version") || !reader.read_head(head, "") || head.major != 0) {
    return std::nullopt;
  }
  return std::pair{kind, head.argument};
}

std::optional<std::uint64_t> leading_version(std::string_view bytes) {
  const auto kind = leading_kind(bytes);
  if (!kind) return std::nullopt;
  return kind->second;
}

/// Reads table I of a compact document, under its name, into `tables`.
/// Columns keep a report's annotations and steps as they are stored, texts
/// and lists by number, each checked where it is read.
template <std::size_t I, class Record, class Part>
bool read_table(compact::Reader& reader, Record& record, compact::ReadTables& tables, const Part& part) {
  using Row = std::tuple_element_t<I, compact::TabledTypes>;
  constexpr std::string_view name = compact::Tabled<Row>::name;
  if (!reader.key(name)) return false;
  reader.push_name(name);
  constexpr bool columns = std::is_base_of_v<kivo_records::StepDescriptions, Record>;
  const bool read = part([&] {
    if constexpr (columns && std::is_same_v<Row, std::vector<kivo_package::ProfileMetadata>>) {
      if (!compact::ColumnReading<kivo_records::AnnotationLists>::read(reader, record.annotations)) return false;
      tables.table_rows[I] = record.annotations.size();
    } else if constexpr (columns && std::is_same_v<Row, kivo_package::ProfileStep>) {
      if (!reader.table(record.steps)) return false;
      tables.table_rows[I] = record.steps.size();
    } else {
      if (!reader.table(tables.table<Row>())) return false;
      tables.table_rows[I] = tables.table<Row>().size();
      auto& row_bytes = tables.row_bytes[I];
      row_bytes.clear();
      // A copy takes the record itself as well as what it holds: a table
      // row of empty texts named a million times is a million records.
      for (const Row& row : tables.table<Row>()) row_bytes.push_back(sizeof(Row) + compact::copied_bytes(row));
    }
    return true;
  });
  if (!read) return false;
  reader.pop();
  return true;
}

template <class Record, class Part, std::size_t... I>
bool read_tables(compact::Reader& reader, Record& record, compact::ReadTables& tables, const Part& part,
                 std::index_sequence<I...> /*tables*/) {
  return (read_table<I>(reader, record, tables, part) && ...);
}

/// The bytes a document of `size` bytes may copy out of its tables.
std::uint64_t expansion_limit(std::uint64_t size, const ReadLimits& limits) {
  std::uint64_t limit = 0;
  if (__builtin_mul_overflow(size, limits.expansion, &limit)) return std::numeric_limits<std::uint64_t>::max();
  return std::max(limit, ReadLimits::SMALL_DOCUMENT_EXPANSION);
}

/// A compact document walked once: its record with everything but the
/// embedded parts read, and where those parts lie, in document order.
template <class Record>
struct CompactWalk {
  Record record{};
  std::vector<compact::DeferredPart> parts;
  /// The first fault of the walk; empty when there was none. The parts
  /// found before it may hold an earlier one.
  std::string error;
};

/// Walks the compact document in `bytes` once into `walk`, its tables into
/// `tables`: reads all of it but its embedded parts, which it only locates.
/// The located parts read into `walk.record`, which must therefore stay
/// where it is until they are read. Fails outright for a document of
/// another kind or shape.
template <class Record>
kivo::Result<void> walk_compact(std::string_view bytes, std::string_view source, const ReadLimits& limits,
                                compact::ReadTables& tables, CompactWalk<Record>& walk) {
  using D = Document<Record>;
  tables.expansion.limit = expansion_limit(bytes.size(), limits);
  tables.expansion.document_bytes = bytes.size();
  constexpr std::size_t field_count = std::tuple_size_v<std::remove_cvref_t<decltype(D::fields)>>;
  compact::Reader reader(bytes, 0, bytes.size(), source, tables);
  compact::Reader::Head head;
  std::string_view kind;
  std::uint64_t version = 0;
  if (!reader.read_head(head, "a document") || !reader.key("format") || !reader.text_item(kind)) {
    return kivo::fail_with(std::move(reader.error));
  }
  if (kind != D::format) {
    return kivo::fail_with(another_kind(source, kind, D::format));
  }
  if (!reader.key("version") || !reader.value(version)) return kivo::fail_with(std::move(reader.error));
  // Version 3 carries its schema and holds each part in an embedded item.
  const bool self_described = version >= 3;
  const std::size_t member_count = std::size_t{self_described ? 5U : 4U} + (D::rows ? 1U : 0U) + field_count;
  if (head.argument != member_count) {
    return kivo::fail("{}: expected {} fields in a version {} {} document, found {}", source, member_count, version,
                      D::format, head.argument);
  }
  const auto in_part = [&](const auto& read_part) {
    return self_described ? reader.inside_embedded(read_part) : read_part();
  };

  Record& record = walk.record;
  std::vector<compact::DeferredPart>& parts = walk.parts;
  const bool read = [&] {
    if (self_described) {
      if (!reader.key("schema")) return false;
      reader.push_name("schema");
      if (!reader.exact_item(compact::document_schema<Record>(),
                             fmt::format("not the schema of a version {} {} document", version, D::format),
                             "the schema")) {
        return false;
      }
      reader.pop();
    }
    if (!reader.key("texts")) return false;
    reader.push_name("texts");
    const bool texts_read = in_part([&] {
      std::uint64_t count = 0;
      if (!reader.array_head(count, "an array of texts")) return false;
      // Each text takes at least a byte: array_head checked the count against the bytes left.
      tables.texts.clear();
      tables.texts.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t i = 0; i < count; ++i) {
        reader.push_index(i);
        if (!reader.text_item(tables.texts.emplace_back())) return false;
        reader.pop();
      }
      return true;
    });
    if (!texts_read) return false;
    reader.pop();
    if (!reader.key("tables") || !reader.object_of(compact::TABLE_COUNT, "the tables")) return false;
    reader.push_name("tables");
    if (!read_tables(reader, record, tables, in_part, std::make_index_sequence<compact::TABLE_COUNT>{})) return false;
    reader.pop();
    if constexpr (D::rows) {
      std::vector<std::vector<std::uint32_t>> words;
      if (!reader.key("rows")) return false;
      reader.push_name("rows");
      if (!in_part([&] { return reader.table(words); })) return false;
      reader.pop();
      tables.rows.reserve(words.size());
      for (auto& row : words) tables.rows.push_back(kivo_compiler::make_row(std::move(row)));
    }
    reader.deferred = &parts;
    const bool fields_read = std::apply(
        [&](const auto&... field) {
          return ([&] {
            using T = typename std::remove_cvref_t<decltype(field)>::type;
            if (!reader.key(field.name)) return false;
            reader.push_name(field.name);
            const auto read_value = [&] { return reader.value(field.get(record)); };
            if (!(compact::is_wrapped_member<T>() ? in_part(read_value) : read_value())) return false;
            reader.pop();
            return true;
          }() && ...);
        },
        D::fields);
    if (!fields_read || !reader.flush_expansion()) return false;
    if (!reader.at_end()) {
      return reader.malformed(reader.position() + 1,
                              fmt::format("expected end of input, found byte 0x{:02X}",
                                          static_cast<unsigned char>(bytes[reader.position()])));
    }
    return true;
  }();

  if (!read) walk.error = std::move(reader.error);
  return {};
}

/// Reads the compact document in `bytes`, and its tables into `tables`; its
/// embedded parts on `threads` threads.
template <class Record>
kivo::Result<Record> read_compact(std::string_view bytes, std::string_view source, unsigned threads,
                                  const ReadLimits& limits, compact::ReadTables& tables) {
  CompactWalk<Record> walk;
  KIVO_TRY_VOID(walk_compact(bytes, source, limits, tables, walk));
  auto& parts = walk.parts;
  // The parts found before any fault are read now; the first fault in
  // document order is the one reported.
  std::vector<std::string> errors(parts.size());
  std::atomic<std::size_t> first_failed{parts.size()};
  const auto results = kivo_io::run_per_tile<void>(
      parts.size(), kivo_io::RunOptions{threads, {}}, [&](std::size_t index) -> kivo::Result<void> {
        // A part after one that failed cannot change the outcome.
        if (index > first_failed.load(std::memory_order_relaxed)) return {};
        compact::DeferredPart& part = parts[index];
        compact::Reader part_reader(bytes, part.begin, part.end, source, tables);
        part_reader.set_path(std::move(part.path));
        if (part.read(part_reader) && part_reader.flush_expansion()) return {};
        errors[index] = std::move(part_reader.error);
        std::size_t seen = first_failed.load();
        while (index < seen && !first_failed.compare_exchange_weak(seen, index)) {
        }
        return {};
      });
  for (std::size_t index = 0; index < results.size(); ++index) {
    if (!results[index]) return kivo::fail("{}: {}", source, results[index].error().message);
    if (!errors[index].empty()) return kivo::fail_with(std::move(errors[index]));
  }
  if (!walk.error.empty()) return kivo::fail_with(std::move(walk.error));
  return std::move(walk.record);
}

template <class Record>
kivo::Result<Record> read_compact(std::string_view bytes, std::string_view source, unsigned threads,
                                  const ReadLimits& limits) {
  compact::ReadTables tables;
  return read_compact<Record>(bytes, source, threads, limits, tables);
}

}  // namespace

namespace compact {

bool is_compact_document(std::string_view bytes) {
  const std::optional<std::uint64_t> version = leading_version(bytes);
  return version && is_compact_version(*version);
}

std::string_view compact_kind(std::string_view bytes) {
  const auto kind = leading_kind(bytes);
  return kind && is_compact_version(kind->second) ? kind->first : std::string_view{};
}


kivo::Result<kivo_records::Program> read_compact_program(std::string_view bytes, std::string_view source,
                                                         const ReadOptions& options) {
  return guarded_reading(
      source, [&] { return read_compact<kivo_records::Program>(bytes, source, options.threads, options.limits); });
}

namespace {

/// A compact program whose graph is read and whose tiles' parts are read
/// one at a time, each on the thread that asks, from the document's bytes.
class CompactProgramParts final : public kivo_records::ProgramParts {
 public:
  CompactProgramParts(std::string_view bytes, std::string_view source) : bytes_(bytes), source_(source) {}

  /// Walks the document and reads what `graph` asks of its graph. Fails
  /// with the message the whole document's reading gives for its first
  /// fault.
  kivo::Result<void> open(const ReadOptions& options, GraphPart graph) {
    KIVO_TRY_VOID(walk_compact(bytes_, source_, options.limits, tables_, walk_));
    if (!walk_.error.empty()) {
      // The parts before the fault may hold an earlier one: reading the
      // whole document finds the first.
      KIVO_TRY_VOID(read_compact_program(bytes_, source_, options));
      return kivo::fail_with(std::move(walk_.error));
    }
    for (DeferredPart& part : walk_.parts) {
      const std::string_view member = part.path.empty() ? std::string_view{} : part.path.front().name;
      if (member == "tile_programs") {
        programs_.push_back(std::move(part));
      } else if (member == "tile_inputs") {
        inputs_.push_back(std::move(part));
      } else {
        // The graph: read now, into the walked record.
        if (graph == GraphPart::Whole) {
          const std::uint64_t copied = tables_.expansion.copied.load();
          Reader parallel(bytes_, part.begin, part.end, source_, tables_);
          parallel.set_path(part.path);
          if (read_graph_in_parallel(parallel, part, options.threads)) continue;
          // Read again on one thread, for the message of its first fault,
          // with what the first reading copied taken back.
          walk_.record.graph = {};
          tables_.expansion.copied.store(copied);
        }
        Reader reader(bytes_, part.begin, part.end, source_, tables_);
        reader.set_path(part.path);
        const bool read = graph == GraphPart::Whole ? part.read(reader) : read_allocations(reader, walk_.record.graph);
        if (!read || !reader.flush_expansion()) return kivo::fail_with(std::move(reader.error));
      }
    }
    // Each tile's lowered program and inputs are embedded items in every
    // compact version: the walk left them unread.
    walk_.parts = {};
    walk_.record.tile_programs = {};
    walk_.record.tile_inputs = {};
    return {};
  }

  [[nodiscard]] const kivo_runtime::ExecutableGraph& graph() const override { return walk_.record.graph; }
  [[nodiscard]] std::size_t tile_program_count() const override { return programs_.size(); }
  [[nodiscard]] std::size_t tile_inputs_count() const override { return inputs_.size(); }
  [[nodiscard]] kivo::Result<kivo_records::Part<kivo_compiler::LoweredTileProgram>> tile_program(
      std::size_t index) const override {
    return read_part<kivo_compiler::LoweredTileProgram>(programs_.at(index));
  }
  [[nodiscard]] kivo::Result<kivo_records::Part<kivo_records::TileInputs>> tile_inputs(std::size_t index) const override {
    return read_part<kivo_records::TileInputs>(inputs_.at(index));
  }

 private:
  /// Reads the graph part with `reader`, its schedule's phases (the bulk of
  /// it) on `threads` threads: each phase is found by stepping over the one
  /// before, then read on whichever thread takes it. Returns false, leaving
  /// the graph half read, on any fault, which one reading on one thread then
  /// tells as the whole document's reading does.
  bool read_graph_in_parallel(Reader& reader, const DeferredPart& part, unsigned threads) {
    using Phases = std::vector<kivo_compiler::Phase>;
    static_assert(!is_leaf<kivo_compiler::Phase> && !is_columnar<kivo_compiler::Phase>(),
                  "phases are stored as an array of items, each found by stepping over the one before");
    const auto phases_in_parallel = [&](Reader& in, Phases& phases) {
      std::uint64_t count = 0;
      if (!in.array_head(count, "an array")) return false;
      std::vector<std::pair<std::size_t, std::size_t>> spans;
      // Each phase takes at least a byte: array_head checked the count against the bytes left.
      spans.reserve(static_cast<std::size_t>(count));
      for (std::uint64_t i = 0; i < count; ++i) {
        const std::size_t begin = in.position();
        if (!in.skip_item()) return false;
        spans.emplace_back(begin, in.position());
      }
      phases.resize(spans.size());
      std::vector<mapping::PathStep> path = part.path;
      path.push_back({"schedule", 0, true});
      path.push_back({"phases", 0, true});
      std::atomic<bool> failed{false};
      (void)kivo_io::run_per_tile<void>(spans.size(), {threads, {}}, [&](std::size_t i) -> kivo::Result<void> {
        if (failed.load(std::memory_order_relaxed)) return {};
        Reader phase(bytes_, spans[i].first, spans[i].second, source_, tables_);
        std::vector<mapping::PathStep> at = path;
        at.push_back({{}, i, false});
        phase.set_path(std::move(at));
        if (!phase.value(phases[i]) || !phase.at_end() || !phase.flush_expansion()) failed = true;
        return {};
      });
      return !failed.load();
    };
    const bool read = reader.record_by_field(walk_.record.graph, [&](std::string_view, auto& field, Reader& in) {
      if constexpr (std::is_same_v<std::remove_cvref_t<decltype(field)>, kivo_compiler::Schedule>) {
        return in.record_by_field(field, [&](std::string_view, auto& value, Reader& inner) {
          if constexpr (std::is_same_v<std::remove_cvref_t<decltype(value)>, Phases>) {
            return phases_in_parallel(inner, value);
          } else {
            return inner.value(value);
          }
        });
      } else {
        return in.value(field);
      }
    });
    return read && reader.at_end() && reader.flush_expansion();
  }

  /// Reads of the graph part its schedule's tile count, allocations and
  /// peaks, and steps over the rest.
  static bool read_allocations(Reader& reader, kivo_runtime::ExecutableGraph& graph) {
    const auto schedule_field = [](std::string_view, auto& field, Reader& in) {
      using Field = std::remove_cvref_t<decltype(field)>;
      if constexpr (std::is_same_v<Field, kivo_compiler::Schedule>) {
        return in.record_by_field(field, [](std::string_view name, auto& value, Reader& inner) {
          const bool wanted = name == "allocations" || name == "tile_count" || name == "peak_sram";
          return wanted ? inner.value(value) : inner.skip_item();
        });
      } else {
        return in.skip_item();
      }
    };
    if (!reader.record_by_field(graph, schedule_field)) return false;
    if (!reader.at_end()) return reader.malformed(reader.position(), "an embedded item ends before its bytes do");
    return true;
  }

  template <class T>
  kivo::Result<kivo_records::Part<T>> read_part(const DeferredPart& part) const {
    return guarded_reading(source_, [&]() -> kivo::Result<kivo_records::Part<T>> {
      Reader reader(bytes_, part.begin, part.end, source_, tables_);
      reader.set_path(part.path);
      T value{};
      if (!reader.whole(value) || !reader.flush_expansion()) return kivo::fail_with(std::move(reader.error));
      return kivo_records::Part<T>::owned(std::move(value));
    });
  }

  std::string_view bytes_;
  std::string source_;
  ReadTables tables_;
  CompactWalk<kivo_records::Program> walk_;
  std::vector<DeferredPart> programs_;
  std::vector<DeferredPart> inputs_;
};

}  // namespace

kivo::Result<std::unique_ptr<kivo_records::ProgramParts>> read_compact_program_parts(std::string_view bytes,
                                                                                    std::string_view source,
                                                                                    const ReadOptions& options,
                                                                                    GraphPart graph) {
  return guarded_reading(source, [&]() -> kivo::Result<std::unique_ptr<kivo_records::ProgramParts>> {
    auto parts = std::make_unique<CompactProgramParts>(bytes, source);
    KIVO_TRY_VOID(parts->open(options, graph));
    return std::unique_ptr<kivo_records::ProgramParts>(std::move(parts));
  });
}

template <class Columns>
kivo::Result<Columns> read_compact_columns(std::string_view bytes, std::string_view source) {
  return guarded_reading(source, [&]() -> kivo::Result<Columns> {
    ReadTables tables;
    KIVO_TRY(auto columns, read_compact<Columns>(bytes, source, 1, ReadLimits{}, tables));
    columns.texts.assign(tables.texts.begin(), tables.texts.end());
    return columns;
  });
}
template kivo::Result<kivo_records::ReportColumns> read_compact_columns(std::string_view, std::string_view);
template kivo::Result<kivo_records::LayoutColumns> read_compact_columns(std::string_view, std::string_view);

template <class Columns>
kivo::Result<void> write_columns(const std::filesystem::path& path, const Columns& columns) {
  KIVO_TRY(auto file, kivo_io::AtomicFile::create(path));
  try {
    detail::Sink sink(file);
    auto written = write_compact_columns(sink, columns);
    if (!written) return kivo::fail("{}: {}", path.string(), written.error().message);
    KIVO_TRY_VOID(sink.finish());
  } catch (const std::exception& ex) {
    return kivo::fail("{}: cannot write: {}", path.string(), ex.what());
  }
  return file.commit();
}
template kivo::Result<void> write_columns(const std::filesystem::path&, const kivo_records::ReportColumns&);
template kivo::Result<void> write_columns(const std::filesystem::path&, const kivo_records::LayoutColumns&);

}  // namespace compact

kivo::Result<Encoding> parse_encoding(std::string_view name) {
  if (name == "json") return Encoding::Json;
  if (name == "binary" || name == "cbor") return Encoding::Binary;
  return kivo::fail("unknown format {}: expected json or binary", name);
}

kivo::Result<Encoding> encoding_for_path(const std::filesystem::path& path) {
  if (kivo_io::has_extension(path, ".json")) return Encoding::Json;
  if (kivo_io::has_extension(path, ".cbor")) return Encoding::Binary;
  return kivo::fail("{}: cannot tell the format from the file name: name it .json or .cbor, or give --format json|binary",
                    path.string());
}

template <class Record>
kivo::Result<std::string> encode(const Record& record, Encoding encoding) {
  std::string bytes;
  try {
    detail::Sink sink(bytes);
    auto written = write_document(sink, record, encoding);
    if (!written) return kivo::fail("cannot encode a {} document: {}", Document<Record>::format, written.error().message);
    KIVO_TRY_VOID(sink.finish());
  } catch (const std::bad_alloc&) {
    return kivo::fail("cannot encode a {} document: out of memory", Document<Record>::format);
  }
  return bytes;
}

template <class Record>
kivo::Result<Record> decode(std::string_view bytes, std::string_view source, const ReadLimits& limits) {
  const std::size_t first = bytes.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return kivo::fail("{}: empty document", source);
  return guarded_reading(source, [&]() -> kivo::Result<Record> {
    // A JSON document starts with '{'; a binary one with a map head (0xA0 to 0xBF).
    const bool json = bytes[first] == '{';
    if (!json && compact::is_compact_document(bytes)) return read_compact<Record>(bytes, source, 1, limits);
    json::Tape tape;
    tape.expect(bytes.size());
    KIVO_TRY_VOID(json ? json::parse_json(bytes, source, tape) : version1::parse_binary(bytes, source, tape));
    return read_document<Record>(tape, source);
  });
}

template <class Record>
kivo::Result<void> write_file(const std::filesystem::path& path, const Record& record, Encoding encoding) {
  // On any failure the file is dropped uncommitted, which removes it.
  KIVO_TRY(auto file, kivo_io::AtomicFile::create(path));
  try {
    detail::Sink sink(file);
    auto written = write_document(sink, record, encoding);
    if (!written) return kivo::fail("{}: {}", path.string(), written.error().message);
    KIVO_TRY_VOID(sink.finish());
  } catch (const std::exception& ex) {
    return kivo::fail("{}: cannot write: {}", path.string(), ex.what());
  }
  return file.commit();
}

template <class Record>
kivo::Result<Record> read_file(const std::filesystem::path& path, const ReadLimits& limits) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  return decode<Record>(file.bytes(), path.string(), limits);
}

#define KIVO_STORE_DOCUMENT(Record)                                                              \
  template kivo::Result<std::string> encode<Record>(const Record&, Encoding);                    \
  template kivo::Result<Record> decode<Record>(std::string_view, std::string_view, const ReadLimits&); \
  template kivo::Result<void> write_file<Record>(const std::filesystem::path&, const Record&, Encoding); \
  template kivo::Result<Record> read_file<Record>(const std::filesystem::path&, const ReadLimits&);
KIVO_STORE_DOCUMENT_KINDS(KIVO_STORE_DOCUMENT)
#undef KIVO_STORE_DOCUMENT

}  // namespace kivo_store
