// Entry point of the `kivo` command.
#include <malloc.h>

#include "kivo_cli/cli.hpp"

int main(int argc, char** argv) {
  // Whole-card records are tens of millions of small allocations. The C
  // library keeps small freed blocks apart and merges all of them each time
  // a large block is freed, which made dropping a whole-card program cost a
  // third of reading it; without those bins freeing is one pass.
  mallopt(M_MXFAST, 0);
  return kivo_cli::run(argc, argv);
}
