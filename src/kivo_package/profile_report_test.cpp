/*
 * Pins the numbers and printed names of the step kinds and the printed form of metadata entries,
 * so that a renumbered kind or a changed format fails here.
 */
#include "kivo_package/profile_report.hpp"

#include <doctest/doctest.h>
#include <fmt/format.h>

using namespace kivo_package;

TEST_CASE("step kinds keep their numbers and printed names") {
  struct Case {
    ProfileStepKind kind;
    int number;
    const char* name;
  };
  const Case cases[] = {
      {ProfileStepKind::Exchange, 0, "Exchange"},
      {ProfileStepKind::Compute, 1, "Compute"},
      {ProfileStepKind::Synchronization, 2, "Synchronization"},
      {ProfileStepKind::Idle, 3, "Idle"},
  };
  for (const Case& c : cases) {
    INFO(c.name);
    CHECK(static_cast<int>(c.kind) == c.number);
    CHECK(profile_step_kind_name(c.kind) == c.name);
    CHECK(fmt::format("{}", c.kind) == c.name);
  }
  // One past Idle, the highest kind: an unknown number must give an empty name.
  CHECK(profile_step_kind_name(static_cast<ProfileStepKind>(4)).empty());
}

TEST_CASE("metadata entries print as name=value") {
  // The second value holds = signs and commas of its own, which must print unescaped.
  const ProfileMetadata entries[] = {{"active", "false"}, {"send_0", "tensor=3,destination_tile=5,bytes=256"}};
  CHECK(fmt::format("{}", fmt::join(entries, "; ")) ==
        "active=false; send_0=tensor=3,destination_tile=5,bytes=256");
}
