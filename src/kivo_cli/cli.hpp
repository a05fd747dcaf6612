// The `kivo` command: every operation of the layer from the command line,
// reading and writing the stored forms. Errors go to stderr as "kivo: ...";
// the exit status is 0 on success, 1 when an operation or an input file
// fails, and 2 for a usage error.
#pragma once

#include <span>
#include <string>

#include "kivo_cli/options.hpp"

namespace kivo_cli {

/// Exit status of a successful command.
inline constexpr int EXIT_OK = 0;
/// Exit status when an operation fails or an input file is bad.
inline constexpr int EXIT_FAILED = 1;
/// Exit status of a usage error.
inline constexpr int EXIT_USAGE = 2;

/// Runs the command line `argv` and returns its exit status. Never throws.
[[nodiscard]] int run(int argc, const char* const* argv) noexcept;

/// Runs the command line `arguments` (the command's name first, as in
/// `argv`) through the same parser as run(), and returns what it came to
/// instead of reporting it: a line the parser refuses is a usage failure
/// with the parser's message. A command that runs others (the tour) runs
/// them through this, so that the line it prints is the line that runs.
[[nodiscard]] Outcome run_arguments(std::span<const std::string> arguments);

}  // namespace kivo_cli
