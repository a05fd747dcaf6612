// The stored forms of the layer's records and of the tool's program files:
// one mapping of every record onto a document of text-keyed objects, written
// either as JSON (readable, diffable) or as CBOR (compact binary). Reading
// recognises the encoding from the content and refuses anything that is not
// exactly a document of the expected kind, with the place of the fault.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_compiler/lowered_program.hpp"
#include "kivo_package/memory_profile.hpp"
#include "kivo_package/profile_report.hpp"
#include "kivo_records/program.hpp"
#include "kivo_records/results.hpp"
#include "kivo_runtime/executable_graph.hpp"
#include "kivo_runtime/profile_layout.hpp"
#include "kivo_runtime/static_codegen/run_compaction.hpp"
#include "kivo_runtime/static_codegen/template_plan.hpp"

namespace kivo_store {

/// The two encodings of a stored document.
enum class Encoding : std::uint8_t {
  /// Pretty-printed JSON text with two-space indentation.
  Json,
  /// CBOR: definite lengths, shortest integers, text keys.
  Binary,
};

/// Returns the encoding named `name`: "json" gives Json, "binary" or "cbor"
/// gives Binary. Fails with "unknown format {name}: expected json or binary".
[[nodiscard]] kivo::Result<Encoding> parse_encoding(std::string_view name);

/// Returns the encoding a file name asks for: ".json" gives Json, ".cbor"
/// gives Binary (either case). Fails, naming the path, for any other name.
[[nodiscard]] kivo::Result<Encoding> encoding_for_path(const std::filesystem::path& path);

/// Returns the bytes of `record` as a document in `encoding`. Fails, naming the
/// place in the record, for text that is not valid UTF-8 or an enumeration
/// value without a name.
///
/// The record types are those with a document kind: `Program` ("kivo-program"),
/// `kivo_runtime::ExecutableGraph` ("kivo-executable-graph"), the lowered
/// programs of all tiles ("kivo-lowered-programs"), the tile inputs of all
/// tiles ("kivo-tile-inputs"), `kivo_runtime::ProfileLayout`
/// ("kivo-profile-layout"), `kivo_package::ProfileReport` ("kivo-profile-report"),
/// `kivo_package::memory_profile::MemoryProfile` ("kivo-memory-profile"),
/// `PlacementResult` ("kivo-placement"), `TemplatesResult` ("kivo-templates"),
/// `StaticTemplatePlan` ("kivo-static-template-plan") and `ExchangeComputeRun`
/// ("kivo-exchange-compute-run").
///
/// **Example**: `KIVO_TRY(auto bytes, kivo_store::encode(program, kivo_store::Encoding::Json));`
template <class Record>
[[nodiscard]] kivo::Result<std::string> encode(const Record& record, Encoding encoding);

/// How far a document may grow as it is read into records. The compact
/// form stores each text and tabled record once and names it by index, and
/// the reader gives every record that names one its own copy: a document
/// written by the tool grows about ten times as it is read (the whole-card
/// program: 137 MB of file, 1.8 GB of records), but a few kilobytes that
/// name a long text a million times would take gigabytes.
struct ReadLimits {
  /// The least that any document may copy out of its tables.
  static constexpr std::uint64_t SMALL_DOCUMENT_EXPANSION = std::uint64_t{64} << 20U;
  /// A document may copy out of its tables this many times its own size
  /// (and SMALL_DOCUMENT_EXPANSION whatever its size).
  std::uint64_t expansion = 64;
};

/// Returns the record stored in `bytes`, in either encoding: JSON when the
/// bytes start with optional whitespace and '{', binary otherwise. Fails with a
/// message that begins with `source` and names the place in the document (a
/// JSON pointer) and what was expected there: malformed or truncated input,
/// another document kind or version, a missing, duplicate or unexpected field,
/// a value of the wrong type or out of range, an unknown variant, a row
/// reference that points nowhere, nesting deeper than 128 levels, a compact
/// document that would copy more out of its tables than `limits` allow.
template <class Record>
[[nodiscard]] kivo::Result<Record> decode(std::string_view bytes, std::string_view source,
                                          const ReadLimits& limits = {});

/// Writes `record` to `path` as a document in `encoding`, streaming through a
/// buffer into a temporary file beside `path` (kivo_io::AtomicFile) that is
/// then synced and renamed over it.
/// On failure neither a new file nor the temporary is left. Fails with
/// "{path}: cannot write: {reason}" and as `encode` does.
///
/// **Example**: `KIVO_TRY_VOID(kivo_store::write_file("prog.cbor", program, kivo_store::Encoding::Binary));`
template <class Record>
[[nodiscard]] kivo::Result<void> write_file(const std::filesystem::path& path, const Record& record,
                                            Encoding encoding);

/// Reads the record in the file at `path`, in either encoding: exactly what
/// `decode` gives on the file's bytes with `path` as the source (bytes in its
/// messages count from the file's first). Fails with "{path}: cannot open:
/// {reason}", "{path}: cannot read: {reason}" and as `decode` does.
///
/// **Example**: `KIVO_TRY(auto program, kivo_store::read_file<kivo_records::Program>("prog.json"));`
template <class Record>
[[nodiscard]] kivo::Result<Record> read_file(const std::filesystem::path& path, const ReadLimits& limits = {});

/// How read_program_file reads.
struct ReadOptions {
  /// Threads that read the parts of a compact program file at once; 0 for
  /// one per core.
  unsigned threads = 1;
  /// How far the file may grow as it is read.
  ReadLimits limits = {};
};

/// Reads the program file at `path` with the result and messages of
/// read_file<Program>. A compact file is read in parts (the graph, and each
/// tile's lowered program and inputs) on `options.threads` threads, from the
/// whole file in memory; a JSON or version-1 file as read_file reads it.
///
/// **Example**: `KIVO_TRY(auto program, kivo_store::read_program_file("card.cbor", {.threads = 2}));`
[[nodiscard]] kivo::Result<kivo_records::Program> read_program_file(const std::filesystem::path& path,
                                                      const ReadOptions& options);

// The record types above are instantiated in the library; these declarations
// keep callers from instantiating the templates themselves.

/// The record of every document kind, once: KIVO_STORE_DOCUMENT_KINDS(X)
/// applies X to each. The library instantiates the templates above for these.
#define KIVO_STORE_DOCUMENT_KINDS(X)                        \
  X(kivo_records::Program)                                  \
  X(kivo_runtime::ExecutableGraph)                          \
  X(std::vector<kivo_compiler::LoweredTileProgram>)         \
  X(std::vector<kivo_records::TileInputs>)                  \
  X(kivo_runtime::ProfileLayout)                            \
  X(kivo_package::ProfileReport)                            \
  X(kivo_package::memory_profile::MemoryProfile)            \
  X(kivo_records::PlacementResult)                          \
  X(kivo_records::TemplatesResult)                          \
  X(kivo_runtime::static_codegen::StaticTemplatePlan)       \
  X(kivo_runtime::static_codegen::ExchangeComputeRun)

#define KIVO_STORE_DOCUMENT(Record)                                                              \
  extern template kivo::Result<std::string> encode<Record>(const Record&, Encoding);             \
  extern template kivo::Result<Record> decode<Record>(std::string_view, std::string_view, const ReadLimits&); \
  extern template kivo::Result<void> write_file<Record>(const std::filesystem::path&, const Record&, \
                                                        Encoding);                               \
  extern template kivo::Result<Record> read_file<Record>(const std::filesystem::path&, const ReadLimits&);
KIVO_STORE_DOCUMENT_KINDS(KIVO_STORE_DOCUMENT)
#undef KIVO_STORE_DOCUMENT

}  // namespace kivo_store
