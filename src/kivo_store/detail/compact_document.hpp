// The compact binary document as a whole, for the program reader: whether a
// document is one, and reading a program from one on several threads.
#pragma once

#include <string_view>

#include "kivo/result.hpp"
#include "kivo_records/program.hpp"

namespace kivo_store::detail {

/// Whether `bytes` is a binary document of the compact version, starting
/// with its format and version as the writer puts them.
[[nodiscard]] bool is_compact_document(std::string_view bytes);

/// Reads the compact program document in `bytes` with the result and
/// messages of decode<Program>; the graph and each tile's parts are read on
/// `threads` threads.
[[nodiscard]] kivo::Result<kivo_records::Program> read_compact_program(std::string_view bytes,
                                                                       std::string_view source, unsigned threads);

}  // namespace kivo_store::detail
