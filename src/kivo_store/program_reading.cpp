// Reading a whole-card program file on several threads, or part by part. A
// compact program is read in one walk over its tables and its body, which
// only locates the embedded parts (the graph and each tile's lowered
// program and inputs); the parts are then read on the host's pool of
// threads, and the first fault in document order is the one reported, or
// read one at a time as a command's work asks for them. JSON and earlier
// binary programs are read as any other document, on one thread.
#include <utility>

#include "kivo_io/files.hpp"
#include "kivo_store/compact/document.hpp"
#include "kivo_store/program_file.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

kivo::Result<kivo_records::Program> read_program_file(const std::filesystem::path& path, const ReadOptions& options) {
  KIVO_TRY(const auto file, kivo_io::MappedFile::open(path));
  if (compact::is_compact_document(file.bytes())) {
    return compact::read_compact_program(file.bytes(), path.string(), options);
  }
  return decode<kivo_records::Program>(file.bytes(), path.string(), options.limits);
}

/// A program read whole, and the parts it lends.
struct ProgramFile::Held {
  kivo_records::Program program;
};

ProgramFile::~ProgramFile() = default;

kivo::Result<std::unique_ptr<ProgramFile>> ProgramFile::open(const std::filesystem::path& path,
                                                             const ReadOptions& options, GraphPart graph) {
  KIVO_TRY(auto file, kivo_io::MappedFile::open(path));
  std::unique_ptr<ProgramFile> opened(new ProgramFile());
  opened->file_ = std::make_unique<kivo_io::MappedFile>(std::move(file));
  const std::string_view bytes = opened->file_->bytes();
  if (compact::is_compact_document(bytes)) {
    KIVO_TRY(opened->parts_, compact::read_compact_program_parts(bytes, path.string(), options, graph));
    return opened;
  }
  KIVO_TRY(auto program, decode<kivo_records::Program>(bytes, path.string(), options.limits));
  opened->file_.reset();
  opened->held_ = std::make_unique<Held>(Held{std::move(program)});
  opened->parts_ = std::make_unique<kivo_records::HeldProgram>(opened->held_->program);
  return opened;
}

}  // namespace kivo_store
