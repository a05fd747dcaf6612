// The host result of an example profiled run: plausible 32-bit cycle counts
// for every profiled step of a profile layout, written where the layout's
// decoder reads them, with one clock shared by all tiles whose 32-bit counter
// wraps past 0xFFFFFFFF during the run, and the tiles meeting at every
// exchange epoch's rendezvous as the card's do.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_records/layout_columns.hpp"
#include "kivo_runtime/profile_layout.hpp"

namespace kivo_workload {

/// Largest host result example_host_result builds, in bytes (1 GiB).
inline constexpr std::uint64_t MAX_EXAMPLE_HOST_RESULT = std::uint64_t{1} << 30;

/// How an example run goes: its seed, which draws every step's jitter (two
/// runs of one program differ only in it), and a known change: every step
/// that runs `slower_kernel`, and every step of physical tile `slower_tile`,
/// takes `factor` times its cycles (rounded, at least 1).
struct ExampleRun {
  std::uint64_t seed = 1;
  /// The kernel the change slows ("" for none).
  std::string slower_kernel;
  /// The physical tile the change slows (none for none).
  std::optional<std::uint32_t> slower_tile;
  double factor = 1.0;
};

/// Returns a host result that `layout.decode` reads: exactly as long as the
/// furthest tile region, zero outside the regions. The tiles start within a
/// few thousand cycles of a common start, chosen so that the counter wraps
/// during the longest tile's run, and count up by seeded durations that
/// depend on each step's kind and kernel (start/end pairs leave a small gap
/// between steps). The tiles meet as the card's do: the synchronisation
/// steps of the tiles that take part in an exchange epoch (metadata
/// "active" = "true", same phase and epoch) form a rendezvous, and each of
/// them ends when the last of them arrives, plus the rendezvous's own few
/// cycles; a tile that takes no part passes its synchronisation step
/// without waiting. Fails with "profile sample size overflow" when a tile's
/// region size cannot be counted, "example host result size overflow" when
/// a region end passes 64 bits, and "example host result of {} bytes
/// exceeds the limit of {} bytes" above MAX_EXAMPLE_HOST_RESULT.
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> example_host_result(
    const kivo_records::LayoutColumns& layout, const ExampleRun& run);

/// The same run with seed `seed` and no change.
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> example_host_result(
    const kivo_records::LayoutColumns& layout, std::uint64_t seed);

/// The same host result for a layout held as records.
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> example_host_result(
    const kivo_runtime::ProfileLayout& layout, std::uint64_t seed);

}  // namespace kivo_workload
