// A program file opened to be read part by part, for the card-wide
// commands: the graph is read when the file is opened, each tile's lowered
// program and inputs when that tile's work asks for them, so that a command
// over a whole card holds the graph and what its working threads hold, not
// the whole program. The compact form (versions 2 and 3) stores each tile's
// lowered program and inputs as items of their own and streams; JSON and
// the first binary form are read whole when the file is opened.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

#include "kivo/result.hpp"
#include "kivo_io/files.hpp"
#include "kivo_records/program_parts.hpp"
#include "kivo_store/stored_forms.hpp"

namespace kivo_store {

/// How much of a program's graph a command reads.
enum class GraphPart : std::uint8_t {
  /// All of it.
  Whole,
  /// Its schedule's tile count, allocations and compiler peaks: what
  /// placement reads. Its phases, layouts, buffers and bindings are left
  /// unread and empty in the compact form (other forms read them all).
  Allocations,
};

class ProgramFile final : public kivo_records::ProgramParts {
 public:
  /// Opens the program file at `path`. Fails with "{path}: cannot open:
  /// {reason}", "{path}: cannot read: {reason}" and as read_program_file
  /// does for a fault outside the tiles' parts; a fault in a tile's part is
  /// reported, with the same message, when that part is read. `graph`
  /// says how much of the graph to read: a fault in a part of it left
  /// unread goes unseen.
  ///
  /// **Example**: `KIVO_TRY(auto program, kivo_store::ProgramFile::open("card.cbor", {}));`
  [[nodiscard]] static kivo::Result<std::unique_ptr<ProgramFile>> open(const std::filesystem::path& path,
                                                                       const ReadOptions& options,
                                                                       GraphPart graph = GraphPart::Whole);

  ProgramFile(const ProgramFile&) = delete;
  ProgramFile& operator=(const ProgramFile&) = delete;
  ~ProgramFile() override;

  /// Whether the tiles' parts are read one at a time (rather than held
  /// whole since the file was opened).
  [[nodiscard]] bool streams() const noexcept { return held_ == nullptr; }

  [[nodiscard]] const kivo_runtime::ExecutableGraph& graph() const override { return parts_->graph(); }
  [[nodiscard]] std::size_t tile_program_count() const override { return parts_->tile_program_count(); }
  [[nodiscard]] std::size_t tile_inputs_count() const override { return parts_->tile_inputs_count(); }
  [[nodiscard]] kivo::Result<kivo_records::Part<kivo_compiler::LoweredTileProgram>> tile_program(
      std::size_t index) const override {
    return parts_->tile_program(index);
  }
  [[nodiscard]] kivo::Result<kivo_records::Part<kivo_records::TileInputs>> tile_inputs(
      std::size_t index) const override {
    return parts_->tile_inputs(index);
  }

 private:
  struct Held;
  ProgramFile() = default;

  /// The file's bytes, which a streaming reader reads its parts from.
  std::unique_ptr<kivo_io::MappedFile> file_;
  /// A program read whole, which parts_ lends from.
  std::unique_ptr<Held> held_;
  std::unique_ptr<kivo_records::ProgramParts> parts_;
};

}  // namespace kivo_store
