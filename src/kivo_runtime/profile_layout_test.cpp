/*
 * Checks the text that profile_metadata gives each accepted value type, and the default state of
 * ProfileBoundary.
 */
#include "kivo_runtime/profile_layout.hpp"

#include <cstdint>
#include <string>
#include <string_view>

#include <doctest/doctest.h>

using namespace kivo_runtime;
using kivo_package::ProfileMetadata;

TEST_CASE("metadata values take their standard text form") {
  const std::string owned_name = "worker_count";
  const std::string owned_value = "elementwise";
  // A named variable reaches the template as an lvalue reference, so its type has to be stripped
  // before it can match the accepted ones.
  const std::uint8_t eight = 6;
  struct Case {
    ProfileMetadata entry;
    const char* name;
    const char* value;
  };
  // The 8-bit rows would print characters if the value were not widened first, and booleans would
  // print 0 or 1 if they were handled as integers. The three text sources, an lvalue string, a
  // temporary string and a view, must all end in the same entry.
  const Case cases[] = {
      {profile_metadata("worker_count", std::uint8_t{6}), "worker_count", "6"},
      {profile_metadata(owned_name, eight), "worker_count", "6"},
      {profile_metadata(std::string_view("worker_count"), std::uint8_t{255}), "worker_count", "255"},
      {profile_metadata("alignment", std::uint32_t{4294967295U}), "alignment", "4294967295"},
      {profile_metadata("output_tensor", std::uint64_t{0}), "output_tensor", "0"},
      {profile_metadata("send_bytes", std::uint64_t{18446744073709551615ULL}), "send_bytes",
       "18446744073709551615"},
      {profile_metadata("active", false), "active", "false"},
      {profile_metadata(std::string("active"), true), "active", "true"},
      {profile_metadata("role", owned_value), "role", "elementwise"},
      {profile_metadata("role", std::string_view("elementwise")), "role", "elementwise"},
      {profile_metadata("role", std::string("elementwise")), "role", "elementwise"},
      {profile_metadata("role", "elementwise"), "role", "elementwise"},
      {profile_metadata("role", ""), "role", ""},
  };
  for (const Case& c : cases) {
    INFO(c.name, " = ", c.value);
    CHECK(c.entry.name == c.name);
    CHECK(c.entry.value == c.value);
  }
  // Owned arguments are left as they were.
  CHECK(owned_name == "worker_count");
  CHECK(owned_value == "elementwise");
}

// profile_steps resizes its boundary list and then only sets flags to true, so both defaults must
// be false.
TEST_CASE("a new boundary ends no profiled step") {
  CHECK(ProfileBoundary{} == ProfileBoundary{false, false});
}
