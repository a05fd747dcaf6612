#include "kivo_cli/cli.hpp"

#include <exception>
#include <new>
#include <utility>
#include <vector>

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include "kivo_cli/f143_commands.hpp"
#include "kivo_cli/options.hpp"
#include "kivo_cli/profile_commands.hpp"
#include "kivo_cli/program_commands.hpp"
#include "kivo_cli/tour.hpp"

namespace kivo_cli {
namespace {

/// What reading and running a command line came to.
struct Ran {
  Outcome outcome;
  /// Whether the parser refused the line itself.
  bool refused = false;
};

/// Reads the command line with every command of `kivo` and runs the one
/// chosen. --help and --version print to stdout and come to nothing.
Ran parse_and_run(int argc, const char* const* argv) {
  CLI::App app{"kivo: place, plan, profile and encode compiled programs for the k770 card", "kivo"};
  app.require_subcommand(1);
  app.set_version_flag("--version", fmt::format("kivo {}", KIVO_VERSION));

  // Each group adds its commands; the chosen one runs once the whole command
  // line is read and checked, and leaves its outcome here.
  Outcome outcome;
  add_program_commands(app, outcome);
  add_profile_commands(app, outcome);
  add_f143_commands(app, outcome);
  add_tour_command(app, outcome);

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    if (error.get_exit_code() == 0) {
      (void)app.exit(error);
      return {};
    }
    return {misused(kivo::Error{error.what()}), true};
  }
  return {std::move(outcome), false};
}

int run_command_line(int argc, const char* const* argv) {
  const Ran ran = parse_and_run(argc, argv);
  if (!ran.outcome) return EXIT_OK;
  report(ran.outcome->error.message);
  if (ran.refused) fmt::print(stderr, "Run with --help for more information.\n");
  return ran.outcome->usage ? EXIT_USAGE : EXIT_FAILED;
}

}  // namespace

Outcome run_arguments(std::span<const std::string> arguments) {
  std::vector<const char*> argv;
  argv.reserve(arguments.size());
  for (const std::string& argument : arguments) argv.push_back(argument.c_str());
  return parse_and_run(static_cast<int>(argv.size()), argv.data()).outcome;
}

int run(int argc, const char* const* argv) noexcept {
  try {
    return run_command_line(argc, argv);
  } catch (const std::bad_alloc&) {
    report("out of memory");
  } catch (const std::exception& error) {
    report(fmt::format("unexpected failure: {}", error.what()));
  } catch (...) {
    report("unexpected failure");
  }
  return EXIT_FAILED;
}

}  // namespace kivo_cli
