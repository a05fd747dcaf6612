// `kivo tour`: every command on the whole-card example, one after the
// other, with the command line of each and the results kept in a folder.
// Each command is one list of arguments, printed as a shell line and run
// through the command's own parser, so what is printed is what ran.
#pragma once

#include <string>

#include "kivo_cli/options.hpp"
#include "kivo_workload/example_program.hpp"

namespace kivo_cli {

/// The tour: the folder of its results and the example it runs on.
struct TourCommand {
  std::string directory = "kivo-tour";
  kivo_workload::ExampleParameters parameters;
  RunSettings settings;

  [[nodiscard]] Outcome run() const;
};

/// Adds `tour` to `app`; when chosen, it leaves its outcome in `outcome`,
/// which must outlive the parse.
void add_tour_command(CLI::App& app, Outcome& outcome);

}  // namespace kivo_cli
