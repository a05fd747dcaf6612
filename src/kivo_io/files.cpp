#include "kivo_io/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kivo_io {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

kivo::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
  std::error_code code;
  if (std::filesystem::is_directory(path, code)) return kivo::fail("{}: cannot open: is a directory", path.string());
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return kivo::fail("{}: cannot open: {}", path.string(), reason(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + read);
    if (read < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) return kivo::fail("{}: cannot read: {}", path.string(), reason(errno));
  return bytes;
}

struct AtomicFile::State {
  std::filesystem::path path;
  std::filesystem::path temporary;
  File file;
};

AtomicFile::AtomicFile(std::unique_ptr<State> state) : state_(std::move(state)) {}

AtomicFile::AtomicFile(AtomicFile&&) noexcept = default;
AtomicFile& AtomicFile::operator=(AtomicFile&&) noexcept = default;

AtomicFile::~AtomicFile() {
  if (state_ && state_->file) {
    state_->file.reset();
    std::remove(state_->temporary.c_str());
  }
}

kivo::Result<AtomicFile> AtomicFile::create(const std::filesystem::path& path) {
  // The temporary lies beside the target so that the rename stays within one
  // file system and replaces the target in one step.
  auto state = std::make_unique<State>();
  state->path = path;
  state->temporary = path;
  state->temporary += fmt::format(".tmp-{}", ::getpid());
  state->file.reset(std::fopen(state->temporary.c_str(), "wb"));
  if (!state->file) return kivo::fail("{}: cannot write: {}", path.string(), reason(errno));
  return AtomicFile(std::move(state));
}

kivo::Result<void> AtomicFile::write(std::string_view bytes) {
  if (!state_ || !state_->file) return kivo::fail("internal error: entered unreachable code: write after commit");
  if (std::fwrite(bytes.data(), 1, bytes.size(), state_->file.get()) != bytes.size()) {
    return kivo::fail("{}: cannot write: {}", state_->path.string(), reason(errno));
  }
  return {};
}

kivo::Result<void> AtomicFile::commit() {
  if (!state_ || !state_->file) return kivo::fail("internal error: entered unreachable code: commit twice");
  const int closed = std::fclose(state_->file.release());
  const int error = errno;
  if (closed != 0 || std::rename(state_->temporary.c_str(), state_->path.c_str()) != 0) {
    const int failure = closed != 0 ? error : errno;
    std::remove(state_->temporary.c_str());
    return kivo::fail("{}: cannot write: {}", state_->path.string(), reason(failure));
  }
  return {};
}

kivo::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  KIVO_TRY(auto file, AtomicFile::create(path));
  KIVO_TRY_VOID(file.write(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size())));
  return file.commit();
}

}  // namespace kivo_io
