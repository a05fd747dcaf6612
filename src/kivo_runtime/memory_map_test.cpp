/*
 * Pins the address helpers at their edges: values already aligned, the top of the address space,
 * and ranges that touch or are empty.
 */
#include "kivo_runtime/memory_map.hpp"

#include <doctest/doctest.h>

using namespace kivo_runtime;

TEST_CASE("align_up and align_down move to element and object boundaries") {
  CHECK(align_up(0x4C018, MEMORY_ELEMENT_SIZE) == 0x50000);
  CHECK(align_up(0x5A000, MEMORY_ELEMENT_SIZE) == 0x5C000);
  // 16385 is 0x4001, one byte past an element, so it moves up to the next one.
  CHECK(align_up(16385, MEMORY_ELEMENT_SIZE) == 0x8000);
  CHECK(align_up(0x60000, MEMORY_ELEMENT_SIZE) == 0x60000);
  CHECK(align_up(0x104, OBJECT_ALIGNMENT) == 0x108);
  CHECK(align_down(0x60080, MEMORY_ELEMENT_SIZE) == 0x60000);
  CHECK(align_down(0x4C000, MEMORY_ELEMENT_SIZE) == 0x4C000);
}

TEST_CASE("align_up near the top of the address space stops at the last aligned value") {
  CHECK(align_up(0xFFFFFFFF, MEMORY_ELEMENT_SIZE) == 0xFFFFC000);
  // Here the result is below the input, so a caller cannot assume that align_up never goes down.
  CHECK(align_up(0xFFFFC001, MEMORY_ELEMENT_SIZE) == 0xFFFFC000);
  CHECK(align_up(0xFFFFC000, MEMORY_ELEMENT_SIZE) == 0xFFFFC000);
  CHECK(align_up(0xFFFFFFF9, OBJECT_ALIGNMENT) == 0xFFFFFFF8);
}

TEST_CASE("ranges overlap only when they share a byte position") {
  CHECK_FALSE(ranges_overlap(0x58000, 0x5C000, 0x60000, 0x64000));
  CHECK_FALSE(ranges_overlap(0, 16, 16, 32));
  CHECK(ranges_overlap(0, 17, 16, 32));
  // The empty range [5, 5) counts as overlapping, since the test is only 5 < 10 and 0 < 5.
  CHECK(ranges_overlap(5, 5, 0, 10));
}

TEST_CASE("allocation_range covers the buffer and refuses an end past the address space") {
  kivo_compiler::Allocation allocation;
  allocation.address = 0x60000;
  allocation.size = 4;
  CHECK(*allocation_range(allocation) == AddressRange{0x60000, 0x60004});

  allocation.address = 0xFFFFFFF0;
  allocation.size = 0x20;
  CHECK(allocation_range(allocation).error().message == "allocation address overflow");

  // The address is still 0xFFFFFFF0, and adding 0x0F gives exactly 0xFFFFFFFF, the largest end
  // allowed.
  allocation.size = 0x0F;
  CHECK(*allocation_range(allocation) == AddressRange{0xFFFFFFF0, 0xFFFFFFFF});
}
