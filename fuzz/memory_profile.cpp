// Fuzzes the allocator memory profile of a program file's graph: it is the
// same on a second run and a failure gives a message.
#include <cstddef>
#include <cstdint>

#include "fuzz_input.hpp"
#include "kivo_runtime/memory_profile.hpp"
#include "program_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto program = kivo_fuzz::program_file(data, size);
  if (!program) return 0;
  const auto profile = kivo_runtime::allocator_memory_profile(program->graph);
  if (!profile) {
    kivo_fuzz::require(!profile.error().message.empty(), "a failure carries a message");
    return 0;
  }
  const auto again = kivo_runtime::allocator_memory_profile(program->graph);
  kivo_fuzz::require(again.has_value() && *again == *profile, "the profile depends on its input only");
  return 0;
}
