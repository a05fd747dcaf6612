// The records of an execution profile report: what each profiled step of a
// tile measures, and the cycle counts the device wrote for it. The runtime
// fills the step descriptions before a run and the samples after it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace kivo_package {

/// What a profiled step measures.
enum class ProfileStepKind : std::uint8_t {
  /// The data movement of one exchange epoch.
  Exchange = 0,
  /// One kernel call, or all of a tile's kernel calls in one compute phase.
  Compute = 1,
  /// The rendezvous that opens an exchange epoch.
  Synchronization = 2,
  /// A compute phase in which the tile has no kernel call.
  Idle = 3,
};

/// Returns the printed name of `kind` ("Exchange", "Compute",
/// "Synchronization" or "Idle"); a value outside the four kinds has an empty name.
[[nodiscard]] constexpr std::string_view profile_step_kind_name(ProfileStepKind kind) noexcept {
  switch (kind) {
    case ProfileStepKind::Exchange: return "Exchange";
    case ProfileStepKind::Compute: return "Compute";
    case ProfileStepKind::Synchronization: return "Synchronization";
    case ProfileStepKind::Idle: return "Idle";
  }
  return {};
}

/// One named annotation of a profiled step.
struct ProfileMetadata {
  std::string name;
  std::string value;

  friend bool operator==(const ProfileMetadata&, const ProfileMetadata&) = default;
};

/// The description of one profiled step of one tile.
struct ProfileStep {
  /// Position of the step in its tile's list of profiled steps, from 0.
  std::uint32_t local_index = 0;
  /// Low 32 bits of the schedule phase the step belongs to.
  std::uint32_t phase = 0;
  /// Exchange epoch within the phase; 0 for compute and idle steps.
  std::uint32_t epoch = 0;
  /// Human-readable name of the step.
  std::string operation;
  ProfileStepKind kind = ProfileStepKind::Exchange;
  /// Kernel name of a compute step; empty for the other kinds.
  std::string kernel;
  /// Annotations in the fixed order of the step's kind.
  std::vector<ProfileMetadata> metadata;

  friend bool operator==(const ProfileStep&, const ProfileStep&) = default;
};

/// One measurement: the device's cycle counter when a step began and ended.
struct CycleSample {
  ProfileStep step;
  std::uint32_t start_cycle = 0;
  std::uint32_t end_cycle = 0;

  friend bool operator==(const CycleSample&, const CycleSample&) = default;
};

/// The samples of one tile, one per profiled step, in step order.
struct TileProfile {
  /// Physical number of the tile.
  std::uint32_t physical_tile = 0;
  std::vector<CycleSample> samples;

  friend bool operator==(const TileProfile&, const TileProfile&) = default;
};

/// A decoded execution profile.
struct ProfileReport {
  /// Device clock frequency in hertz, for turning cycles into time.
  std::uint64_t clock_hz = 0;
  /// One entry per tile of the layout, in layout order.
  std::vector<TileProfile> tiles;

  friend bool operator==(const ProfileReport&, const ProfileReport&) = default;
};

}  // namespace kivo_package

/// Formats a step kind as its printed name.
template <>
struct fmt::formatter<kivo_package::ProfileStepKind> : fmt::formatter<std::string_view> {
  auto format(kivo_package::ProfileStepKind kind, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(kivo_package::profile_step_kind_name(kind), ctx);
  }
};

/// Formats a metadata entry as "name=value".
template <>
struct fmt::formatter<kivo_package::ProfileMetadata> : fmt::formatter<std::string_view> {
  auto format(const kivo_package::ProfileMetadata& entry, fmt::format_context& ctx) const {
    return fmt::format_to(ctx.out(), "{}={}", entry.name, entry.value);
  }
};
