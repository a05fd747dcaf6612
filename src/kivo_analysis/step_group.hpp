// How the analyses group a profile's steps: by the kind of work a step does
// (its kernel, or for a step without one its operation's name with "*" for
// every number) and, within a phase and epoch, as one step of the program
// across the card. Groups are made from what the texts say, never from
// their numbers in a file's texts table, so a report that stores one name
// twice still gives one group.
#pragma once

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kivo_package/profile_report.hpp"
#include "kivo_records/report_columns.hpp"

namespace kivo_analysis {

/// Returns the name that stands for the work of a step without a kernel:
/// `operation` with "*" for every run of digits in it, so that "exchange for
/// GEMM block (1, 14)" and "exchange for GEMM block (2, 3)" are one kind of
/// work and "sync before softmax" and "sync before add" are two.
[[nodiscard]] std::string masked_operation(std::string_view operation);

/// A kind of work across every phase of the card: the kind of its steps and
/// its kernel, or for steps without one their masked operation name.
struct Work {
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Compute;
  std::string name;
  /// Whether `name` is a kernel: a kernel and the masked name of a step
  /// without one may be the same text, and are two kinds of work.
  bool kernel = false;

  friend bool operator==(const Work&, const Work&) = default;
  friend auto operator<=>(const Work&, const Work&) = default;
};

/// A step of the program across the card: its phase, epoch and kind of work.
struct StepGroup {
  std::uint32_t phase = 0;
  std::uint32_t epoch = 0;
  kivo_package::ProfileStepKind kind = kivo_package::ProfileStepKind::Compute;
  /// The kernel, or the masked operation name (see Work::name).
  std::string work;
  /// Whether `work` is a kernel.
  bool kernel = false;

  friend bool operator==(const StepGroup&, const StepGroup&) = default;
  friend auto operator<=>(const StepGroup&, const StepGroup&) = default;
};

/// Returns the kind of work of step `row` of `table`.
[[nodiscard]] Work work_of(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row);

/// Returns the step group of step `row` of `table`.
[[nodiscard]] StepGroup group_of(const kivo_records::StepDescriptions& table, const kivo_records::StepRow& row);

/// Every kind of work of a profile's steps, each once, and the kind of work
/// of every step.
struct WorkNumbering {
  /// The distinct kinds of work, in order of the first step that does each.
  std::vector<Work> works;
  /// For every step of the table, its number in `works`.
  std::vector<std::uint32_t> of_step;
};

/// Returns the kinds of work of `table`'s steps.
[[nodiscard]] WorkNumbering number_works(const kivo_records::StepDescriptions& table);

/// Returns the short name of a step kind for tables: "compute", "exchange",
/// "sync" or "idle".
[[nodiscard]] std::string_view kind_word(kivo_package::ProfileStepKind kind);

/// Returns `work` as a person reads it: its kind, then its name.
[[nodiscard]] std::string work_label(const Work& work);

}  // namespace kivo_analysis
