// Linked into every benchmark: keeps the memory an iteration frees in the
// process for the next one. By default the C library hands large freed
// blocks and the top of its heap back to the system, and the next iteration
// faults every page in again; on a virtual machine that returns free memory
// to its host, each such fault also waits for the host, and an operation's
// time then depends on the machine's state rather than on the operation
// (whole-card sweeps took several times as long from one run to the next).
// Allocations below 32 MiB come from the heap, whose top is never trimmed.
#include <malloc.h>

namespace {

[[maybe_unused]] const bool memory_kept = [] {
  constexpr int MMAP_THRESHOLD = 32 << 20;
  constexpr int NEVER_TRIM = -1;
  return mallopt(M_MMAP_THRESHOLD, MMAP_THRESHOLD) == 1 && mallopt(M_TRIM_THRESHOLD, NEVER_TRIM) == 1;
}();

}  // namespace
