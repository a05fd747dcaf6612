// Whole raw files in and out: reading a file's bytes, and writing bytes so
// that a reader never sees a half-written file. Every reader and writer of
// whole files in the tool layer goes through these, so that every output
// path means the same: a regular file is replaced whole, a symbolic link is
// written through to the file it leads to, a pipe, a device or a terminal is
// written straight to, never replaced, and the process's own descriptor
// (/dev/stdout, /proc/self/fd/N) is written to as it is open.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"

namespace kivo_io {

/// The bytes of a whole file, read-only, for as long as the object lives: a
/// memory map of a regular file, or the content read into memory for an empty
/// file or one that cannot be mapped (a pipe, a device).
class MappedFile {
 public:
  /// Opens the file at `path` and gives its bytes. Fails with "{path}: cannot
  /// open: {reason}" (also for a directory) or "{path}: cannot read: {reason}".
  [[nodiscard]] static kivo::Result<MappedFile> open(const std::filesystem::path& path);

  MappedFile(MappedFile&& other) noexcept;
  MappedFile& operator=(MappedFile&& other) noexcept;
  MappedFile(const MappedFile&) = delete;
  MappedFile& operator=(const MappedFile&) = delete;
  ~MappedFile();

  /// The file's bytes, from its first.
  [[nodiscard]] std::string_view bytes() const noexcept {
    return map_ != nullptr ? std::string_view(static_cast<const char*>(map_), size_) : std::string_view(read_);
  }

 private:
  MappedFile() = default;
  void unmap() noexcept;

  void* map_ = nullptr;
  std::size_t size_ = 0;
  /// The content when it is not mapped.
  std::string read_;
};

/// Returns a copy of the bytes of the file at `path`. Fails as MappedFile::open.
[[nodiscard]] kivo::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path);

/// A file written in pieces through a temporary beside its target and renamed
/// into place by `commit`; dropped without a commit, or on any failure, it
/// leaves nothing behind. The temporary is created exclusively under a name no
/// other writer uses, and its content reaches the disk before the rename, so
/// that the target holds either its old content or all of the new.
///
/// The target is what the path leads to: when the path is a symbolic link
/// (or a chain of them) the temporary lies beside the file at the end of the
/// chain and replaces it, so the link stays a link; a link to nothing gets
/// its file created where it points. A path that is neither a regular file
/// nor a folder (a named pipe, a character or block device, a terminal) is
/// opened and written straight to: nothing is created, renamed or removed,
/// and the bytes go out as they are written. A path that leads to one of the
/// process's own open descriptors (/dev/stdout, /dev/fd/N, /proc/self/fd/N,
/// or a link to one of them) is written through that descriptor as it is
/// open, whatever file it holds: from where it stands, appending when it was
/// opened to append, and nothing is opened, truncated or replaced. Every
/// message names the path as the caller gave it.
class AtomicFile {
 public:
  /// Opens the temporary for `path`, or `path` itself when it is not a
  /// regular file (a named pipe waits here for its reader). Fails with
  /// "{path}: cannot write: {reason}"; the reason is "Is a directory" for a
  /// folder, "is a socket" for a socket, which cannot be opened as a file,
  /// and "Bad file descriptor" for a descriptor of the process's own that
  /// is not open for writing.
  [[nodiscard]] static kivo::Result<AtomicFile> create(const std::filesystem::path& path);

  AtomicFile(AtomicFile&&) noexcept;
  AtomicFile& operator=(AtomicFile&&) noexcept;
  AtomicFile(const AtomicFile&) = delete;
  AtomicFile& operator=(const AtomicFile&) = delete;
  ~AtomicFile();

  /// Appends `bytes`. Fails with "{path}: cannot write: {reason}", removing
  /// the temporary; the file then takes no more writes.
  [[nodiscard]] kivo::Result<void> write(std::string_view bytes);
  /// Whether bytes already written can be written over (write_at): a
  /// temporary can, a file written straight to (a pipe, a device) cannot.
  [[nodiscard]] bool rewritable() const noexcept;
  /// Writes `bytes` over the written bytes from `offset`, where the file is
  /// rewritable and `offset + bytes.size()` is no more than it has taken.
  /// Fails as write does.
  [[nodiscard]] kivo::Result<void> write_at(std::uint64_t offset, std::string_view bytes);
  /// Syncs and closes the temporary without putting it in place, so that a
  /// command writing several files can have all of them on disk before it
  /// renames any; nothing more can be written. Fails with "{path}: cannot
  /// write: {reason}", removing the temporary. Sealing twice does nothing.
  /// A file written straight to is flushed and closed.
  [[nodiscard]] kivo::Result<void> seal();
  /// Seals the temporary, if not yet sealed, and renames it over the target.
  /// Fails with "{path}: cannot write: {reason}", leaving the target as it was.
  /// A file written straight to is only sealed.
  [[nodiscard]] kivo::Result<void> commit();

 private:
  struct State;
  explicit AtomicFile(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

/// Checks, without opening or creating anything, that AtomicFile::create of
/// `path` can begin: the path is not a folder or a socket, and the file a
/// regular file or link leads to has an existing folder. Fails with the
/// message the write would fail with, "{path}: cannot write: {reason}".
[[nodiscard]] kivo::Result<void> check_writable(const std::filesystem::path& path);

/// The file that writing an output path puts its bytes in, to tell two
/// outputs of one command apart that are one file.
struct OutputFile {
  /// The file's device and number when it exists; when it is yet to be
  /// made, those of the folder it is to be made in.
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  /// The name it is to be made under in that folder; empty when it exists.
  std::string name;

  friend bool operator==(const OutputFile&, const OutputFile&) = default;
};

/// Returns the file that writing `path` puts its bytes in: the regular file
/// that it replaces or writes through, whichever links or descriptor of the
/// process lead there (hard links to one file are one file), or its name in
/// its folder when it is yet to be made; nothing for a pipe, a device, a
/// terminal or a socket, which any number of outputs may share. Two paths
/// with equal files are one file. Fails as check_writable.
[[nodiscard]] kivo::Result<std::optional<OutputFile>> output_file(const std::filesystem::path& path);

/// Writes `bytes` to a temporary for `path` and returns it uncommitted, so
/// that a caller can write several files before it puts any in place.
/// Fails with "{path}: cannot write: {reason}", leaving no temporary file.
[[nodiscard]] kivo::Result<AtomicFile> stage_bytes(const std::filesystem::path& path,
                                                   std::span<const std::uint8_t> bytes);

/// Writes `bytes` to a temporary file beside `path` and renames it over
/// `path`, so that `path` holds either its old content or all of the new.
/// Fails with "{path}: cannot write: {reason}", leaving no temporary file.
[[nodiscard]] kivo::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace kivo_io
