// The planning records of an execution profile: how finely a tile program is
// profiled, where its profiled steps end, and where each tile's cycle samples
// lie in the host result. Also the one builder of step metadata entries.
#pragma once

#include <concepts>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "kivo/result.hpp"
#include "kivo_package/profile_report.hpp"

namespace kivo_runtime {

/// How finely a tile's program is profiled.
enum class ProfileGranularity : std::uint8_t {
  /// No per-step profile: the tile gets no profiled steps.
  Graph = 0,
  /// One profiled step per compute phase; exchange epochs one by one, with compact metadata.
  Phase = 1,
  /// One profiled step per lowered compute or idle step; exchange epochs with full metadata.
  Step = 2,
};

/// Returns the printed name of `granularity` ("Graph", "Phase" or "Step"); a
/// value outside the three has an empty name.
[[nodiscard]] constexpr std::string_view profile_granularity_name(ProfileGranularity granularity) noexcept {
  switch (granularity) {
    case ProfileGranularity::Graph: return "Graph";
    case ProfileGranularity::Phase: return "Phase";
    case ProfileGranularity::Step: return "Step";
  }
  return {};
}

/// Where profiled steps end within one lowered step of a tile program.
struct ProfileBoundary {
  /// A profiled step ends between this exchange step's rendezvous and its data movement.
  bool after_sync = false;
  /// A profiled step ends where this lowered step ends.
  bool after_step = false;

  friend bool operator==(const ProfileBoundary&, const ProfileBoundary&) = default;
};

/// One tile's part of the profile area of the host result.
struct ProfileTileLayout {
  /// Physical number of the tile; copied into its TileProfile.
  std::uint32_t physical_tile = 0;
  /// Byte offset of the tile's samples, counted from the start of the profile area.
  std::uint64_t file_offset = 0;
  /// The tile's profiled steps, in order.
  std::vector<kivo_package::ProfileStep> steps;
  /// False: a start and an end word per step. True: one timestamp per
  /// boundary, shared by the steps on either side.
  bool boundary_samples = false;

  friend bool operator==(const ProfileTileLayout&, const ProfileTileLayout&) = default;
};

/// Where the cycle samples of all tiles lie in the host result.
struct ProfileLayout {
  /// Byte offset of the profile area within the host result.
  std::uint64_t output_offset = 0;
  std::vector<ProfileTileLayout> tiles;

  /// Returns the report of the cycle words in `output` (the host result),
  /// read little-endian per tile as this layout places them. Fails with
  /// "profile output offset exceeds host result" when `output_offset` lies
  /// past the end of `output`, "profile sample size overflow" when a tile's
  /// sample bytes cannot be counted in 64 bits, and "profile tile range
  /// exceeds host result" when a tile's samples reach past the end of `output`.
  ///
  /// **Example**: `KIVO_TRY(auto report, layout.decode(host_result, 1'500'000'000));`
  [[nodiscard]] kivo::Result<kivo_package::ProfileReport> decode(std::span<const std::uint8_t> output,
                                                                 std::uint64_t clock_hz) const;

  friend bool operator==(const ProfileLayout&, const ProfileLayout&) = default;
};

/// Returns the bytes of the host result that a tile with `step_count`
/// profiled steps writes: 4 x (`step_count` + 1) with boundary samples, 8 x
/// `step_count` without. Fails with "profile sample size overflow" when the
/// count does not fit in 64 bits.
[[nodiscard]] kivo::Result<std::uint64_t> profile_sample_size(std::uint64_t step_count,
                                                              bool boundary_samples);

// ---------------------------------------------------------------------------
// Metadata entries
// ---------------------------------------------------------------------------

/// The value types a metadata entry accepts: unsigned integers of 8, 32 and
/// 64 bits, booleans, and text.
template <class Value>
concept ProfileMetadataValue =
    std::same_as<std::remove_cvref_t<Value>, bool> ||
    std::same_as<std::remove_cvref_t<Value>, std::uint8_t> ||
    std::same_as<std::remove_cvref_t<Value>, std::uint32_t> ||
    std::same_as<std::remove_cvref_t<Value>, std::uint64_t> ||
    std::convertible_to<Value, std::string_view>;

namespace detail {

template <class Value>
[[nodiscard]] std::string metadata_text(Value&& value) {
  using Plain = std::remove_cvref_t<Value>;
  if constexpr (std::same_as<Plain, bool>) {
    return value ? "true" : "false";
  } else if constexpr (std::integral<Plain>) {
    // Widened first so that an 8-bit count prints as a number, not a character.
    return fmt::format_int(static_cast<std::uint64_t>(value)).str();
  } else if constexpr (std::same_as<Plain, std::string> && !std::is_lvalue_reference_v<Value>) {
    return std::forward<Value>(value);
  } else {
    return std::string(std::string_view(value));
  }
}

}  // namespace detail

/// Returns the metadata entry `name` with the text form of `value`: unsigned
/// numbers in decimal, booleans as "true" or "false", text unchanged. Takes
/// the name as a view or an owned text; cannot fail.
///
/// **Example**: `profile_metadata("worker_count", std::uint8_t{6})` has the value "6".
template <class Name, ProfileMetadataValue Value>
  requires std::constructible_from<std::string, Name&&>
[[nodiscard]] kivo_package::ProfileMetadata profile_metadata(Name&& name, Value&& value) {
  return kivo_package::ProfileMetadata{std::string(std::forward<Name>(name)),
                                       detail::metadata_text(std::forward<Value>(value))};
}

}  // namespace kivo_runtime
