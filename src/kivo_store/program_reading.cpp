// Reading a whole-card program file on several threads. A compact program
// is read in one walk over its tables and its body, which only locates the
// embedded parts (the graph and each tile's lowered program and inputs);
// the parts are then read on the host's pool of threads, and the first fault
// in document order is the one reported. JSON and version-1 binary programs
// are read as any other document, on one thread.
#include "kivo_io/files.hpp"
#include "kivo_store/compact/document.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

kivo::Result<kivo_records::Program> read_program_file(const std::filesystem::path& path, const ReadOptions& options) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  if (compact::is_compact_document(file.bytes())) {
    return compact::read_compact_program(file.bytes(), path.string(), options);
  }
  return decode<kivo_records::Program>(file.bytes(), path.string(), options.limits);
}

}  // namespace kivo_store
