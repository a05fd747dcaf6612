// Profile report samples of tiles that meet at rendezvous, for the tests of
// the analyses and of what the reports say of them.
#pragma once

#include <cstdint>
#include <string>

#include "kivo_package/profile_report.hpp"

namespace kivo_testing {

/// A sample of a step of `kind` in `phase` from `start` to `end`: a compute
/// step runs `kernel`; a synchronisation step takes part in its epoch's
/// rendezvous when `active`.
inline kivo_package::CycleSample meeting_sample(kivo_package::ProfileStepKind kind, std::uint32_t phase,
                                                std::uint32_t start, std::uint32_t end, const std::string& kernel = "",
                                                bool active = true) {
  using K = kivo_package::ProfileStepKind;
  kivo_package::ProfileStep step;
  step.kind = kind;
  step.phase = phase;
  step.kernel = kind == K::Compute ? kernel : "";
  step.operation = kind == K::Compute ? kernel + " call" : "sync before " + std::to_string(phase);
  if (kind != K::Compute) step.metadata = {{"active", active ? "true" : "false"}};
  return kivo_package::CycleSample{step, start, end};
}

/// Tiles 4 and 5 meet before the exchanges of phases 1 and 3; tile 6 takes
/// no part. At the first, tile 5's long add keeps tile 4 waiting 200 cycles;
/// at the second, tile 4's gemm keeps tile 5 waiting 70. Both end the run
/// at 440.
inline kivo_package::ProfileReport two_rendezvous() {
  using K = kivo_package::ProfileStepKind;
  using kivo_package::TileProfile;
  return kivo_package::ProfileReport{
      1'000'000,
      {TileProfile{4, {meeting_sample(K::Compute, 0, 0, 100, "gemm"), meeting_sample(K::Synchronization, 1, 100, 310),
                       meeting_sample(K::Exchange, 1, 310, 320), meeting_sample(K::Compute, 2, 320, 420, "gemm"),
                       meeting_sample(K::Synchronization, 3, 420, 440)}},
       TileProfile{5, {meeting_sample(K::Compute, 0, 0, 300, "add"), meeting_sample(K::Synchronization, 1, 300, 310),
                       meeting_sample(K::Exchange, 1, 310, 320), meeting_sample(K::Compute, 2, 320, 350, "add"),
                       meeting_sample(K::Synchronization, 3, 350, 440)}},
       TileProfile{6, {meeting_sample(K::Compute, 0, 0, 50, "add"), meeting_sample(K::Synchronization, 1, 50, 60, "", false),
                       meeting_sample(K::Exchange, 1, 60, 70)}}}};
}

}  // namespace kivo_testing
