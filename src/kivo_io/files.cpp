#include "kivo_io/files.hpp"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <new>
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

struct AtomicFile::State {
  std::filesystem::path path;
  std::filesystem::path temporary;
  std::FILE* file = nullptr;
  /// Whether the temporary exists: from creation until it is renamed or removed.
  bool pending = false;
  /// Bytes written so far, and how many of them the disk has been asked to take.
  std::uint64_t written = 0;
  std::uint64_t flushing = 0;

  State() = default;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() { discard(); }

  /// Closes and removes the temporary, if still open.
  void discard() noexcept {
    if (file != nullptr) std::fclose(std::exchange(file, nullptr));
    if (std::exchange(pending, false)) ::unlink(temporary.c_str());
  }

  /// Discards the temporary and returns the failure for `error`.
  kivo::Unexpected<kivo::Error> failed(int error) {
    discard();
    return kivo::fail("{}: cannot write: {}", path.string(), reason(error));
  }
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&&) noexcept = default;
AtomicFile::~AtomicFile() = default;

kivo::Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path) {
  // The temporary lies beside the target so that the rename stays within one
  // file system and replaces the target in one step. It is created
  // exclusively, under a random name, so that two writers never share one.
  auto state = std::make_unique<State>();
  state->path = path;
  const std::filesystem::path directory = path.has_parent_path() ? path.parent_path() : ".";
  std::random_device entropy;
  int descriptor = -1;
  for (int attempt = 0; attempt < 64 && descriptor < 0; ++attempt) {
    state->temporary = directory / fmt::format(".{}.{:08x}.tmp", path.filename().string(), entropy());
    descriptor = ::open(state->temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (descriptor < 0 && errno != EEXIST) return kivo::fail("{}: cannot write: {}", path.string(), reason(errno));
  }
  if (descriptor < 0) return kivo::fail("{}: cannot write: no free temporary file name beside it", path.string());
  state->file = ::fdopen(descriptor, "wb");
  if (state->file == nullptr) {
    const int error = errno;
    ::close(descriptor);
    ::unlink(state->temporary.c_str());
    return kivo::fail("{}: cannot write: {}", path.string(), reason(error));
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
  if (state_->written - state_->flushing >= WRITEBACK_BYTES) {
    if (std::fflush(state_->file) != 0) return state_->failed(errno);
    // Only a hint: the sync before the rename still waits for every byte.
    (void)::sync_file_range(::fileno(state_->file), static_cast<off_t>(state_->flushing),
                            static_cast<off_t>(state_->written - state_->flushing), SYNC_FILE_RANGE_WRITE);
    state_->flushing = state_->written;
  }
#endif
  return {};
}

kivo::Result<void> AtomicFile::seal() {
  if (!state_ || !state_->pending) {
    return kivo::fail("internal error: entered unreachable code: seal after commit or failure");
  }
  State& state = *state_;
  if (state.file == nullptr) return {};
  if (std::fflush(state.file) != 0) return state.failed(errno);
  if (::fsync(::fileno(state.file)) != 0) return state.failed(errno);
  if (std::fclose(std::exchange(state.file, nullptr)) != 0) return state.failed(errno);
  return {};
}

kivo::Result<void> AtomicFile::commit() {
  if (!state_ || !state_->pending) {
    return kivo::fail("internal error: entered unreachable code: commit after commit or failure");
  }
  KIVO_TRY_VOID(seal());
  State& state = *state_;
  if (std::rename(state.temporary.c_str(), state.path.c_str()) != 0) return state.failed(errno);
  state.pending = false;
  return {};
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
