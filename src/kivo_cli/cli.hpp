// The `kivo` command: every operation of the layer from the command line,
// reading and writing the stored forms. Errors go to stderr as "kivo: ...";
// the exit status is 0 on success, 1 when an operation or an input file
// fails, and 2 for a usage error.
#pragma once

namespace kivo_cli {

/// Exit status of a successful command.
inline constexpr int EXIT_OK = 0;
/// Exit status when an operation fails or an input file is bad.
inline constexpr int EXIT_FAILED = 1;
/// Exit status of a usage error.
inline constexpr int EXIT_USAGE = 2;

/// Runs the command line `argv` and returns its exit status. Never throws.
[[nodiscard]] int run(int argc, const char* const* argv) noexcept;

}  // namespace kivo_cli
