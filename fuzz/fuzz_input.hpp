// Structured inputs for the fuzz targets: a reader that draws numbers, sizes
// and small records from the fuzz bytes (zero once they run out, so every
// input is a valid draw), and the check that stops a target on a broken
// property.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kivo_compiler/lowered_program.hpp"

namespace kivo_fuzz {

/// Stops the run with `what` when `property` does not hold, so that libFuzzer
/// records the input as a finding.
inline void require(bool property, std::string_view what) {
  if (property) return;
  std::fprintf(stderr, "property broken: %.*s\n", static_cast<int>(what.size()), what.data());
  std::abort();
}

/// Reads little-endian numbers and small records from the front of the bytes.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : bytes_(data, size) {}

  [[nodiscard]] bool empty() const noexcept { return bytes_.empty(); }
  [[nodiscard]] std::span<const std::uint8_t> rest() const noexcept { return bytes_; }

  template <class Unsigned>
  Unsigned number() {
    Unsigned value = 0;
    for (std::size_t byte = 0; byte < sizeof(Unsigned) && !bytes_.empty(); ++byte) {
      value = static_cast<Unsigned>(value | static_cast<Unsigned>(static_cast<Unsigned>(bytes_.front()) << (8 * byte)));
      bytes_ = bytes_.subspan(1);
    }
    return value;
  }
  std::uint8_t u8() { return number<std::uint8_t>(); }
  std::uint16_t u16() { return number<std::uint16_t>(); }
  std::uint32_t u32() { return number<std::uint32_t>(); }
  std::uint64_t u64() { return number<std::uint64_t>(); }
  bool flag() { return (u8() & 1U) != 0; }
  /// A value in [0, bound); 0 when bound is 0.
  std::size_t below(std::size_t bound) { return bound == 0 ? 0 : static_cast<std::size_t>(u32()) % bound; }

  /// A number that is mostly small but may be any 64-bit value: hostile
  /// sizes and phase numbers come from here.
  std::uint64_t wide() {
    const std::uint8_t shape = u8();
    switch (shape % 4) {
      case 0: return shape / 4;
      case 1: return u16();
      case 2: return u32();
      default: return u64();
    }
  }

  /// Takes up to `count` bytes off the front.
  std::span<const std::uint8_t> take(std::size_t count) {
    const auto taken = bytes_.first(std::min(count, bytes_.size()));
    bytes_ = bytes_.subspan(taken.size());
    return taken;
  }

  std::string text(std::size_t longest) {
    const auto taken = take(below(longest + 1));
    return {taken.begin(), taken.end()};
  }

  /// A lowered tile program of up to `longest` steps. Phases mostly rise by 0
  /// or 1 (as a compiler writes them) but may jump or fall; calls come from a
  /// handful of operations and addresses so that repetitions occur.
  kivo_compiler::LoweredTileProgram program(std::size_t longest) {
    using kivo_compiler::LoweredTileStep;
    kivo_compiler::LoweredTileProgram program;
    program.tile = static_cast<std::uint16_t>(u8() % 4);
    const std::size_t steps = below(longest + 1);
    std::uint64_t phase = 0;
    for (std::size_t index = 0; index < steps && !empty(); ++index) {
      const std::uint8_t shape = u8();
      switch ((shape >> 2) % 8) {
        case 0: case 1: case 2: case 3: case 4: break;
        case 5: ++phase; break;
        case 6: phase += wide(); break;
        default: phase = wide(); break;
      }
      auto& kind = program.steps.emplace_back(LoweredTileStep{LoweredTileStep::IdleCompute{}}).kind;
      switch (shape % 4) {
        case 0:
        case 1: {
          const std::uint8_t row = u8();
          std::vector<std::uint32_t> words;
          if (row % 4 == 1) words = {0x40C00000};
          if (row % 4 == 2) words = {0x40C00001, row};
          kind = LoweredTileStep::Exchange{phase, static_cast<std::uint64_t>(row / 64), kivo_compiler::make_row(std::move(words))};
          break;
        }
        case 2: {
          auto& command = kind.emplace<LoweredTileStep::Compute>().command;
          const std::uint8_t call = u8();
          command.phase = phase;
          command.op = kivo_compiler::OpId{static_cast<std::uint32_t>(call % 3)};
          command.specialization.operation = (call & 4U) != 0 ? "gemm_f16_accumulate" : "add_u32";
          command.output_address = 0x80000U + 0x100U * static_cast<std::uint32_t>((call >> 3) % 3);
          command.input_addresses = {0x50000, 0x54000};
          if ((call & 0x40U) != 0) command.arguments = {static_cast<std::uint32_t>(call >> 7)};
          if ((call & 0x80U) != 0) command.input_addresses.push_back(u32());
          break;
        }
        default:
          kind = LoweredTileStep::IdleCompute{kivo_compiler::OpId{u8()}, phase};
          break;
      }
    }
    return program;
  }

 private:
  std::span<const std::uint8_t> bytes_;
};

}  // namespace kivo_fuzz
