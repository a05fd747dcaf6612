// The compact binary document as a whole, for the readers outside the
// generic ones: whether a document is one, reading a program from one on
// several threads, reading a report as columns.
#pragma once

#include <string_view>

#include "kivo/result.hpp"
#include "kivo_records/program.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_store::detail {

/// Whether `bytes` is a binary document of the compact version, starting
/// with its format and version as the writer puts them.
[[nodiscard]] bool is_compact_document(std::string_view bytes);

/// Reads the compact program document in `bytes` with the result and
/// messages of decode<Program>; the graph and each tile's parts are read on
/// `threads` threads.
[[nodiscard]] kivo::Result<kivo_records::Program> read_compact_program(std::string_view bytes,
                                                                       std::string_view source, unsigned threads);

/// Reads the compact profile report in `bytes` as columns, its texts,
/// annotations and steps from its tables, without checking that the numbers
/// in them name entries that exist or that the columns agree.
[[nodiscard]] kivo::Result<kivo_records::ReportColumns> read_compact_report_columns(std::string_view bytes,
                                                                                   std::string_view source);

}  // namespace kivo_store::detail
