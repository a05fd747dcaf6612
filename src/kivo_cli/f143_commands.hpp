// The f143 commands over raw little-endian f32 files: `f143 scale`,
// `f143 encode` (bytes and scales, both or neither) and `f143 decode`.
#pragma once

#include <cstddef>
#include <string>

#include "kivo_cli/options.hpp"

namespace kivo_cli {

/// One f143 command: its input file, values per block and output file.
struct F143Command {
  std::string input;
  std::size_t block = 32;
  std::string output;

  /// Prints the scale of every block and writes them to the output, if any.
  [[nodiscard]] Outcome scale() const;
  /// Writes the blocks to the output and their scales to OUTPUT.scales.
  [[nodiscard]] Outcome encode() const;
  /// Decodes the input with the scales of INPUT.scales into the output.
  [[nodiscard]] Outcome decode() const;
};

/// Adds `f143` and its commands to `app`; the one chosen leaves its outcome
/// in `outcome`, which must outlive the parse.
void add_f143_commands(CLI::App& app, Outcome& outcome);

}  // namespace kivo_cli
