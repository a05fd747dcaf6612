// Fuzzes gap packing: every object lands 8-aligned inside a gap, no two
// placed objects overlap, the used ranges are ascending, disjoint and cover
// every placed object; a failure places nothing and says why.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "fuzz_input.hpp"
#include "kivo_runtime/gap_packing.hpp"

using kivo_runtime::AddressRange;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  kivo_fuzz::FuzzInput in(data, size);
  // Objects are byte ranges of an input image with distinct starts.
  std::vector<AddressRange> objects;
  // Start of the next object within the image.
  std::uint32_t image = 0;
  const std::size_t object_count = in.below(24);
  for (std::size_t index = 0; index < object_count; ++index) {
    const std::uint32_t length = in.flag() ? in.u8() : in.u32();
    // The length is cut to what is left of the 32-bit range, so the end cannot wrap: at image 64,
    // a drawn length of 0xFFFFFFFF becomes 0xFFFFFFBF. Zero lengths are possible.
    objects.push_back(AddressRange{image, image + std::min(length, 0xFFFF'FFFFU - image)});
    if (image == 0xFFFF'FFFFU) break;
    // Moves on by 1 to 64 whatever the length was, so objects may overlap in the image but never
    // share a start, which is the key of the relocations looked up below.
    image += 1 + (in.u8() % 64);
  }
  std::vector<AddressRange> gaps;
  const std::size_t gap_count = in.below(12);
  for (std::size_t index = 0; index < gap_count; ++index) {
    // Half of the starts fall on multiples of 8 from 0x90000 to 0x907F8, close enough for gaps to
    // meet or overlap; the rest may be any address.
    const std::uint32_t start = in.flag() ? 0x90000U + 8U * in.u8() : in.u32();
    const std::uint32_t length = in.flag() ? in.u16() : in.u32();
    // An end past the 32-bit range stops at its top instead of wrapping below the start.
    gaps.push_back(AddressRange{start, length > 0xFFFF'FFFFU - start ? 0xFFFF'FFFFU : start + length});
  }

  // Free gaps of tile memory never overlap: join any that the bytes drew so.
  gaps = kivo_runtime::merge_ranges(std::move(gaps));
  const auto packed = kivo_runtime::pack_objects_in_gaps(3, objects, gaps, "fuzz");
  if (!packed) {
    kivo_fuzz::require(!packed.error().message.empty(), "a failure carries a message");
    return 0;
  }
  // Together with the lookup of each distinct start below, equal sizes also rule out relocations
  // for objects that were not given.
  kivo_fuzz::require(packed->relocations.size() == objects.size(), "every object is placed");
  std::vector<AddressRange> placed;
  for (const AddressRange object : objects) {
    const auto found = packed->relocations.find(object.start);
    kivo_fuzz::require(found != packed->relocations.end(), "every object has a relocation");
    // The sum is made in 64 bits: in 32 bits, an object of 16 bytes at 0xFFFFFFF8 would end at 8
    // and could pass the containment checks.
    const std::uint64_t address = found->second;
    const std::uint64_t end = address + object.length();
    kivo_fuzz::require(address % 8 == 0, "placed objects are 8-aligned");
    kivo_fuzz::require(std::any_of(gaps.begin(), gaps.end(),
                                   [&](AddressRange gap) { return gap.start <= address && end <= gap.end; }),
                       "placed objects lie inside a gap");
    kivo_fuzz::require(std::any_of(packed->used.begin(), packed->used.end(),
                                   [&](AddressRange used) { return used.start <= address && end <= used.end; }),
                       "used ranges cover every placed object");
    // Empty objects take up no bytes and may share an address, so they stay out of the overlap
    // check. The cast loses nothing, as the end was just found to lie within a gap.
    if (object.length() > 0) placed.push_back(AddressRange{found->second, static_cast<std::uint32_t>(end)});
  }
  // Once sorted by start, comparing neighbours is enough to find any overlap.
  std::sort(placed.begin(), placed.end(), [](AddressRange l, AddressRange r) { return l.start < r.start; });
  for (std::size_t index = 1; index < placed.size(); ++index) {
    kivo_fuzz::require(placed[index - 1].end <= placed[index].start, "placed objects are disjoint");
  }
  for (std::size_t index = 1; index < packed->used.size(); ++index) {
    // Strictly less, unlike the check above: placed objects may touch, but used ranges that touch
    // must have been joined into one.
    kivo_fuzz::require(packed->used[index - 1].end < packed->used[index].start, "used ranges ascend apart");
  }
  return 0;
}
