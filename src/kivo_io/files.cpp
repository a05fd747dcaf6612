#include "kivo_io/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <new>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#include <fmt/format.h>

namespace kivo_io {
namespace {

std::string reason(int error) { return std::generic_category().message(error); }

/// A file descriptor closed on every path.
class Descriptor {
 public:
  explicit Descriptor(int descriptor) noexcept : descriptor_(descriptor) {}
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  ~Descriptor() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const noexcept { return descriptor_; }

 private:
  int descriptor_;
};

/// Reads what is left of `descriptor` to its end into `out`; an errno, or 0.
int read_all(int descriptor, std::string& out) {
  char buffer[1 << 16];
  for (;;) {
    const ::ssize_t got = ::read(descriptor, buffer, sizeof buffer);
    if (got == 0) return 0;
    if (got < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    out.append(buffer, static_cast<std::size_t>(got));
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Reading
// ---------------------------------------------------------------------------

MappedFile::MappedFile(MappedFile&& other) noexcept
    : map_(std::exchange(other.map_, nullptr)), size_(std::exchange(other.size_, 0)), read_(std::move(other.read_)) {}

MappedFile& MappedFile::operator=(MappedFile&& other) noexcept {
  if (this != &other) {
    unmap();
    map_ = std::exchange(other.map_, nullptr);
    size_ = std::exchange(other.size_, 0);
    read_ = std::move(other.read_);
  }
  return *this;
}

MappedFile::~MappedFile() { unmap(); }

void MappedFile::unmap() noexcept {
  if (map_ != nullptr) ::munmap(map_, size_);
  map_ = nullptr;
  size_ = 0;
}

kivo::Result<MappedFile> MappedFile::open(const std::filesystem::path& path) {
  const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (file.get() < 0) return kivo::fail("{}: cannot open: {}", path.string(), reason(errno));
  struct ::stat status {};
  if (::fstat(file.get(), &status) != 0) return kivo::fail("{}: cannot read: {}", path.string(), reason(errno));
  if (S_ISDIR(status.st_mode)) return kivo::fail("{}: cannot open: is a directory", path.string());

  MappedFile mapped;
  if (S_ISREG(status.st_mode) && status.st_size > 0) {
    const auto size = static_cast<std::size_t>(status.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, file.get(), 0);
    if (map != MAP_FAILED) {
      ::madvise(map, size, MADV_SEQUENTIAL);
      mapped.map_ = map;
      mapped.size_ = size;
      return mapped;
    }
    // A file system that cannot map files is read the plain way.
  }
  try {
    if (const int error = read_all(file.get(), mapped.read_); error != 0) {
      return kivo::fail("{}: cannot read: {}", path.string(), reason(error));
    }
  } catch (const std::bad_alloc&) {
    return kivo::fail("{}: cannot read: {}", path.string(), reason(ENOMEM));
  }
  return mapped;
}

kivo::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
  KIVO_TRY(const auto file, MappedFile::open(path));
  const std::string_view bytes = file.bytes();
  return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// ---------------------------------------------------------------------------
// Writing
// ---------------------------------------------------------------------------

namespace {

namespace fs = std::filesystem;

/// Where the bytes for an output path go.
struct Destination {
  /// A regular file to replace through a temporary beside it (it need not
  /// exist yet); otherwise a file to write straight to.
  bool replace = true;
  /// The regular file to replace, at the end of any link chain; or the path
  /// to open, as given.
  fs::path file;
  /// Whether opening for a straight write truncates: only for a regular file
  /// that a link leads to without a name of its own (another process's
  /// descriptor of a deleted file), never for a device or a pipe.
  bool truncate = false;
  /// The process's own open descriptor that the path leads to (as
  /// /dev/stdout leads to /proc/self/fd/1), written through as it is open;
  /// -1 when it leads to none.
  int descriptor = -1;
};

kivo::Unexpected<kivo::Error> cannot_write(const fs::path& path, int error) {
  return kivo::fail("{}: cannot write: {}", path.string(), reason(error));
}

/// A file's identity on its file system.
struct Identity {
  dev_t device = 0;
  ino_t inode = 0;
};

/// The folders whose entries are the process's own descriptors, named by
/// number: /proc/self/fd, and /proc/thread-self/fd for the calling thread,
/// where the system has them.
class OwnDescriptorFolders {
 public:
  OwnDescriptorFolders() {
    for (const char* folder : {"/proc/self/fd", "/proc/thread-self/fd"}) {
      struct ::stat status {};
      if (::stat(folder, &status) == 0) folders_[count_++] = Identity{status.st_dev, status.st_ino};
    }
  }

  /// The descriptor that `path` names when it is an entry of one of the
  /// folders (however the folder is reached: /dev/fd/2, /proc/<pid>/fd/2),
  /// whether or not that descriptor is open.
  [[nodiscard]] std::optional<int> descriptor(const fs::path& path) const {
    if (count_ == 0) return std::nullopt;
    const std::string name = path.filename().string();
    int number = 0;
    const auto [end, error] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (name.empty() || name.front() == '-' || error != std::errc{} || end != name.data() + name.size()) {
      return std::nullopt;
    }
    const fs::path folder = path.has_parent_path() ? path.parent_path() : ".";
    struct ::stat status {};
    if (::stat(folder.c_str(), &status) != 0) return std::nullopt;
    for (std::size_t i = 0; i < count_; ++i) {
      if (folders_[i].device == status.st_dev && folders_[i].inode == status.st_ino) return number;
    }
    return std::nullopt;
  }

 private:
  std::array<Identity, 2> folders_{};
  std::size_t count_ = 0;
};

/// What following the chain of symbolic links from an output path finds.
struct ChainEnd {
  /// The path at the end of the chain, or the path itself when it is not a
  /// link; the end need not exist.
  fs::path path;
  /// The process's own descriptor where the chain reaches one (its link is
  /// not followed further: what it leads to is the open file, not a name);
  /// -1 when it reaches none.
  int descriptor = -1;
};

/// Follows the chain of symbolic links that starts at `user_path`. Each link
/// is read as the system reads it, relative to the folder that holds it.
/// Failures name `user_path`.
kivo::Result<ChainEnd> link_chain_end(const fs::path& user_path) {
  // As many links as the system itself follows before it gives up.
  constexpr int MOST_LINKS = 40;
  const OwnDescriptorFolders own;
  fs::path current = user_path;
  for (int links = 0;; ++links) {
    if (const auto descriptor = own.descriptor(current)) return ChainEnd{current, *descriptor};
    struct ::stat status {};
    if (::lstat(current.c_str(), &status) != 0) {
      if (errno == ENOENT) return ChainEnd{current, -1};
      return cannot_write(user_path, errno);
    }
    if (!S_ISLNK(status.st_mode)) return ChainEnd{current, -1};
    if (links == MOST_LINKS) return cannot_write(user_path, ELOOP);
    std::error_code code;
    const fs::path target = fs::read_symlink(current, code);
    if (code) return cannot_write(user_path, code.value());
    current = target.is_absolute() ? target : current.parent_path() / target;
  }
}

/// The destination of `path` when it leads to the process's own open
/// `descriptor`. Fails with "{path}: cannot write: {reason}" when the
/// descriptor is not open, not open for writing, or a folder's.
kivo::Result<Destination> through_descriptor(const fs::path& path, int descriptor) {
  struct ::stat status {};
  if (::fstat(descriptor, &status) != 0) return cannot_write(path, errno);
  if (S_ISDIR(status.st_mode)) return cannot_write(path, EISDIR);
  const int flags = ::fcntl(descriptor, F_GETFL);
  if (flags < 0) return cannot_write(path, errno);
  // Open only to read, or only to name the file: a write would fail so.
  if ((flags & O_PATH) != 0 || (flags & O_ACCMODE) == O_RDONLY) return cannot_write(path, EBADF);
  return Destination{false, path, false, descriptor};
}

/// Decides where writing `path` puts its bytes. Fails with "{path}: cannot
/// write: {reason}" for a folder, a socket, a link loop, a path the system
/// cannot look at, or a descriptor of the process's own that cannot take a
/// write.
kivo::Result<Destination> destination(const fs::path& path) {
  KIVO_TRY(ChainEnd end, link_chain_end(path));
  // The process's own descriptor is written to as it is open: a log that
  // the shell opened for appending (`-o /dev/stdout >> log`) keeps what it
  // holds, and what the process prints later follows the bytes.
  if (end.descriptor >= 0) return through_descriptor(path, end.descriptor);
  struct ::stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    // Nothing there, or a link to nothing: the file is made where the last
    // link points.
    if (errno != ENOENT) return cannot_write(path, errno);
    return Destination{true, std::move(end.path), false, -1};
  }
  if (S_ISDIR(status.st_mode)) return cannot_write(path, EISDIR);
  if (S_ISSOCK(status.st_mode)) return kivo::fail("{}: cannot write: is a socket", path.string());
  if (!S_ISREG(status.st_mode)) return Destination{false, path, false, -1};
  // The end of the chain is the same file, unless a link of the system's own
  // (as /proc/<pid>/fd/N of another process is) leads to a file that has no
  // name to replace.
  struct ::stat at_end {};
  if (::lstat(end.path.c_str(), &at_end) == 0 && S_ISREG(at_end.st_mode) && at_end.st_dev == status.st_dev &&
      at_end.st_ino == status.st_ino) {
    return Destination{true, std::move(end.path), false, -1};
  }
  return Destination{false, path, true, -1};
}

}  // namespace

struct AtomicFile::State {
  /// The path as the caller gave it, which every message names.
  fs::path path;
  /// Whether the path itself is written to, with no temporary.
  bool straight = false;
  /// The file the temporary replaces.
  fs::path target;
  fs::path temporary;
  std::FILE* file = nullptr;
  /// Whether the file awaits its commit: from creation until it is committed
  /// or fails. Meanwhile the temporary exists, when there is one.
  bool pending = false;
  /// Bytes written so far, and how many of them the disk has been asked to take.
  std::uint64_t written = 0;
  std::uint64_t flushing = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { discard(); }

  /// Closes the file, if still open, and removes the temporary, if any.
  void discard() noexcept {
    if (file != nullptr) std::fclose(std::exchange(file, nullptr));
    if (std::exchange(pending, false) && !straight) ::unlink(temporary.c_str());
  }

  /// Discards the temporary and returns the failure for `error`.
  kivo::Unexpected<kivo::Error> failed(int error) {
    discard();
    return cannot_write(path, error);
  }
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&&) noexcept = default;
AtomicFile::~AtomicFile() = default;

kivo::Result<AtomicFile> AtomicFile::create(const fs::path& path) {
  KIVO_TRY(Destination where, destination(path));
  auto state = std::make_unique<State>();
  state->path = path;
  state->straight = !where.replace;
  int descriptor = -1;
  if (where.descriptor >= 0) {
    // The process's own descriptor is written through a copy of it, which
    // shares its place in the file and its flags: the bytes go where the
    // descriptor stands (at the end, for a file opened to append), and
    // closing the copy leaves the descriptor open. What the process has
    // printed to it so far goes out first.
    if (where.descriptor == STDOUT_FILENO) std::fflush(stdout);
    if (where.descriptor == STDERR_FILENO) std::fflush(stderr);
    descriptor = ::fcntl(where.descriptor, F_DUPFD_CLOEXEC, 0);
    if (descriptor < 0) return cannot_write(path, errno);
  } else if (state->straight) {
    // A pipe, a device or a terminal takes the bytes as they come: it is
    // opened as it stands, never created, and (a terminal) never made the
    // controlling one.
    descriptor = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY | (where.truncate ? O_TRUNC : 0));
    if (descriptor < 0) return cannot_write(path, errno);
  } else {
    // The temporary lies beside the target so that the rename stays within
    // one file system and replaces the target in one step. It is created
    // exclusively, under a random name, so that two writers never share one.
    state->target = std::move(where.file);
    const fs::path directory = state->target.has_parent_path() ? state->target.parent_path() : ".";
    std::random_device entropy;
    for (int attempt = 0; attempt < 64 && descriptor < 0; ++attempt) {
      state->temporary = directory / fmt::format(".{}.{:08x}.tmp", state->target.filename().string(), entropy());
      descriptor = ::open(state->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
      if (descriptor < 0 && errno != EEXIST) return cannot_write(path, errno);
    }
    if (descriptor < 0) return kivo::fail("{}: cannot write: no free temporary file name beside it", path.string());
  }
  state->file = ::fdopen(descriptor, "wb");
  if (state->file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    if (!state->straight) ::unlink(state->temporary.c_str());
    return cannot_write(path, error);
  }
  state->pending = true;
  return AtomicFile(std::move(state));
}

kivo::Result<void> AtomicFile::write(std::string_view bytes) {
  if (!state_ || state_->file == nullptr) {
    return kivo::fail("internal error: entered unreachable code: write after commit or failure");
  }
  if (bytes.empty()) return {};
  if (std::fwrite(bytes.data(), 1, bytes.size(), state_->file) != bytes.size()) {
    return state_->failed(errno != 0 ? errno : EIO);
  }
  state_->written += bytes.size();
#ifdef __linux__
  // A large file goes to the disk while the rest of it is being made, not
  // all at once when it is synced: every WRITEBACK_BYTES, the bytes written
  // since are handed to the disk without waiting for them.
  constexpr std::uint64_t WRITEBACK_BYTES = std::uint64_t{32} << 20U;
  if (!state_->straight && state_->written - state_->flushing >= WRITEBACK_BYTES) {
    if (std::fflush(state_->file) != 0) return state_->failed(errno);
    // Only a hint: the sync before the rename still waits for every byte.
    (void)::sync_file_range(::fileno(state_->file), static_cast<off_t>(state_->flushing),
                            static_cast<off_t>(state_->written - state_->flushing), SYNC_FILE_RANGE_WRITE);
    state_->flushing = state_->written;
  }
#endif
  return {};
}

bool AtomicFile::rewritable() const noexcept { return state_ && state_->file != nullptr && !state_->straight; }

kivo::Result<void> AtomicFile::write_at(std::uint64_t offset, std::string_view bytes) {
  if (!rewritable() || offset > state_->written || bytes.size() > state_->written - offset) {
    return kivo::fail("internal error: entered unreachable code: a write over bytes the file does not hold");
  }
  // The bytes still in the stream's buffer go first, or they would later
  // cover these.
  if (std::fflush(state_->file) != 0) return state_->failed(errno);
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t wrote = ::pwrite(::fileno(state_->file), bytes.data() + done, bytes.size() - done,
                                   static_cast<off_t>(offset + done));
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return state_->failed(wrote < 0 ? errno : EIO);
    done += static_cast<std::size_t>(wrote);
  }
  return {};
}

kivo::Result<void> AtomicFile::seal() {
  if (!state_ || !state_->pending) {
    return kivo::fail("internal error: entered unreachable code: seal after commit or failure");
  }
  State& state = *state_;
  if (state.file == nullptr) return {};
  if (std::fflush(state.file) != 0) return state.failed(errno);
  // A block device keeps what it is given as a disk does; a pipe, a
  // terminal or a character device has nothing to sync and says so.
  if (::fsync(::fileno(state.file)) != 0 && !(state.straight && (errno == EINVAL || errno == EROFS))) {
    return state.failed(errno);
  }
  if (std::fclose(std::exchange(state.file, nullptr)) != 0) return state.failed(errno);
  return {};
}

kivo::Result<void> AtomicFile::commit() {
  if (!state_ || !state_->pending) {
    return kivo::fail("internal error: entered unreachable code: commit after commit or failure");
  }
  KIVO_TRY_VOID(seal());
  State& state = *state_;
  if (!state.straight && std::rename(state.temporary.c_str(), state.target.c_str()) != 0) {
    return state.failed(errno);
  }
  state.pending = false;
  return {};
}

kivo::Result<void> check_writable(const fs::path& path) {
  KIVO_TRY(const Destination where, destination(path));
  if (!where.replace) return {};
  // The temporary needs the target's folder.
  const fs::path folder = where.file.has_parent_path() ? where.file.parent_path() : ".";
  struct ::stat status {};
  if (::stat(folder.c_str(), &status) != 0) return cannot_write(path, errno);
  if (!S_ISDIR(status.st_mode)) return cannot_write(path, ENOTDIR);
  return {};
}

kivo::Result<std::optional<OutputFile>> output_file(const fs::path& path) {
  KIVO_TRY(const Destination where, destination(path));
  struct ::stat status {};
  if (where.descriptor >= 0) {
    if (::fstat(where.descriptor, &status) != 0) return cannot_write(path, errno);
  } else if (::stat(where.file.c_str(), &status) != 0) {
    if (errno != ENOENT || !where.replace) return cannot_write(path, errno);
    // Yet to be made: its folder and its name there.
    const fs::path folder = where.file.has_parent_path() ? where.file.parent_path() : ".";
    if (::stat(folder.c_str(), &status) != 0) return cannot_write(path, errno);
    return OutputFile{status.st_dev, status.st_ino, where.file.filename().string()};
  }
  if (!S_ISREG(status.st_mode)) return std::nullopt;
  return OutputFile{status.st_dev, status.st_ino, {}};
}

kivo::Result<AtomicFile> stage_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  KIVO_TRY(auto file, AtomicFile::create(path));
  KIVO_TRY_VOID(file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return file;
}

kivo::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  KIVO_TRY(auto file, stage_bytes(path, bytes));
  return file.commit();
}

}  // namespace kivo_io
