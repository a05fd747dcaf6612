// The compact binary document as a whole, for the readers outside the
// generic ones: whether a document is one, reading a program from one on
// several threads, reading a report as columns.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "kivo/result.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_records/program.hpp"
#include "kivo_records/program_parts.hpp"
#include "kivo_store/program_file.hpp"
#include "kivo_records/report_columns.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store::compact {

/// Whether `bytes` is a binary document of the compact version, starting
/// with its format and version as the writer puts them.
[[nodiscard]] bool is_compact_document(std::string_view bytes);

/// The kind of the compact document in `bytes` ("kivo-program", ...), a
/// view into them; empty for anything that is not one.
[[nodiscard]] std::string_view compact_kind(std::string_view bytes);

/// Reads the compact program document in `bytes` with the result and
/// messages of decode<Program>; the graph and each tile's parts are read on
/// `options.threads` threads.
[[nodiscard]] kivo::Result<kivo_records::Program> read_compact_program(std::string_view bytes,
                                                                       std::string_view source,
                                                                       const ReadOptions& options);

/// Opens the compact program document in `bytes` to be read part by part:
/// reads all of it but its tiles' lowered programs and inputs, each an
/// embedded item, which it reads when asked. `bytes` must outlive the
/// result. Fails with the message of decode<Program> for a fault outside
/// the tiles' parts; a fault in a tile's part is reported, with the same
/// message, when that part is read. Of the graph, reads what `graph` asks.
[[nodiscard]] kivo::Result<std::unique_ptr<kivo_records::ProgramParts>> read_compact_program_parts(
    std::string_view bytes, std::string_view source, const ReadOptions& options, GraphPart graph);

/// Reads the compact profile report or layout in `bytes` as columns
/// (Columns is ReportColumns or LayoutColumns), its texts, annotations and
/// steps from its tables by number. Each number is checked to name an entry
/// where it is read, so that a document is refused with the message of
/// decode<ProfileReport> (or <ProfileLayout>), for its first fault.
template <class Columns>
[[nodiscard]] kivo::Result<Columns> read_compact_columns(std::string_view bytes, std::string_view source);

/// Writes `columns` (ReportColumns or LayoutColumns) to `path` as the
/// compact document of the record they hold, atomically as write_file does.
/// Fails with "{path}: cannot write: {reason}", or naming the text that is
/// not valid UTF-8.
template <class Columns>
[[nodiscard]] kivo::Result<void> write_columns(const std::filesystem::path& path, const Columns& columns);

}  // namespace kivo_store::compact
