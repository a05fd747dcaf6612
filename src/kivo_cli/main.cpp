// Entry point of the `kivo` command.
#include "kivo_cli/cli.hpp"

int main(int argc, char** argv) { return kivo_cli::run(argc, argv); }
