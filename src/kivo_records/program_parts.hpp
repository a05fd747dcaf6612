// A compiled program as the card-wide operations read it: the executable
// graph whole, and each tile's lowered program and inputs one at a time,
// when that tile's work needs them. A program file read part by part hands
// out each tile's part as a record of its own, which the work drops when it
// is done, so that a whole-card command holds the graph and what its working
// threads hold, not the whole program; a program held in memory lends its
// parts without a copy.
#pragma once

#include <cstddef>
#include <optional>
#include <utility>

#include "kivo/result.hpp"
#include "kivo_records/program.hpp"

namespace kivo_records {

/// One part of a program: a record of its own, or one lent by a program
/// that outlives it.
template <class T>
class Part {
 public:
  /// A part read for the caller, which now owns it.
  static Part owned(T value) {
    Part part;
    part.owned_.emplace(std::move(value));
    return part;
  }
  /// A part of a program held elsewhere, which must outlive this.
  static Part lent(const T& value) {
    Part part;
    part.lent_ = &value;
    return part;
  }

  [[nodiscard]] const T& operator*() const noexcept { return owned_ ? *owned_ : *lent_; }
  [[nodiscard]] const T* operator->() const noexcept { return &**this; }

 private:
  Part() = default;
  std::optional<T> owned_;
  const T* lent_ = nullptr;
};

/// A program whose tiles' parts are read one at a time. Reading parts is
/// safe from several threads at once.
class ProgramParts {
 public:
  ProgramParts() = default;
  ProgramParts(const ProgramParts&) = delete;
  ProgramParts& operator=(const ProgramParts&) = delete;
  virtual ~ProgramParts() = default;

  [[nodiscard]] virtual const kivo_runtime::ExecutableGraph& graph() const = 0;
  /// How many lowered tile programs the program holds.
  [[nodiscard]] virtual std::size_t tile_program_count() const = 0;
  /// How many tile input records the program holds.
  [[nodiscard]] virtual std::size_t tile_inputs_count() const = 0;
  /// The lowered program at `index` (below tile_program_count()); fails
  /// with the reader's message when it cannot be read.
  [[nodiscard]] virtual kivo::Result<Part<kivo_compiler::LoweredTileProgram>> tile_program(std::size_t index) const = 0;
  /// The tile inputs at `index` (below tile_inputs_count()); fails with the
  /// reader's message when they cannot be read.
  [[nodiscard]] virtual kivo::Result<Part<TileInputs>> tile_inputs(std::size_t index) const = 0;
};

/// The parts of a program held whole in memory, lent without a copy.
class HeldProgram final : public ProgramParts {
 public:
  /// `program` must outlive this.
  explicit HeldProgram(const Program& program) : program_(program) {}

  [[nodiscard]] const kivo_runtime::ExecutableGraph& graph() const override { return program_.graph; }
  [[nodiscard]] std::size_t tile_program_count() const override { return program_.tile_programs.size(); }
  [[nodiscard]] std::size_t tile_inputs_count() const override { return program_.tile_inputs.size(); }
  [[nodiscard]] kivo::Result<Part<kivo_compiler::LoweredTileProgram>> tile_program(std::size_t index) const override {
    return Part<kivo_compiler::LoweredTileProgram>::lent(program_.tile_programs.at(index));
  }
  [[nodiscard]] kivo::Result<Part<TileInputs>> tile_inputs(std::size_t index) const override {
    return Part<TileInputs>::lent(program_.tile_inputs.at(index));
  }

 private:
  const Program& program_;
};

}  // namespace kivo_records
