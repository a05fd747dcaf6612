// Whole raw files in and out: reading a file's bytes, and writing bytes so
// that a reader never sees a half-written file.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"

namespace kivo_io {

/// Returns the bytes of the file at `path`. Fails with "{path}: cannot open:
/// {reason}" or "{path}: cannot read: {reason}".
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path);

/// A file written in pieces through a temporary beside its target and renamed
/// into place by `commit`; dropped without a commit, it leaves nothing behind.
class AtomicFile {
 public:
  /// Opens the temporary for `path`. Fails with "{path}: cannot write: {reason}".
  [[nodiscard]] static kivo::Result<AtomicFile> create(const std::filesystem::path& path);

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  /// Appends `bytes`. Fails with "{path}: cannot write: {reason}".
  [[nodiscard]] kivo::Result<void> write(std::string_view bytes);
  /// Flushes, closes and renames the temporary over the target. Fails with
  /// "{path}: cannot write: {reason}", leaving the target as it was.
  [[nodiscard]] kivo::Result<void> commit();

 private:
  struct State;
  explicit AtomicFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Writes `bytes` to a temporary file beside `path` and renames it over
/// `path`, so that `path` holds either its old content or all of the new.
/// Fails with "{path}: cannot write: {reason}", leaving no temporary file.
[[nodiscard]] kivo::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kivo_io
