/*
 * Reads a whole file into memory in 64 KiB pieces, and replaces a file by filling a temporary
 * neighbour and renaming it over the target. A unique_ptr owns the stdio handles, so an early
 * return still closes them, and failures carry the path with the text of errno.
 */
#include "kivo_tool/files.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <system_error>

#include <unistd.h>

namespace kivo_tool {
namespace {

struct FileCloser {
  void operator()(std::FILE* file) const noexcept { std::fclose(file); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::string reason(int error) { return std::generic_category().message(error); }

}  // namespace

kivo::Result<std::vector<std::uint8_t>> read_bytes(const std::filesystem::path& path) {
  std::error_code code;
  // Opening a directory for reading can succeed and fail only at the first read, so it is refused
  // here. A failed lookup counts as no directory and leaves fopen to give the reason.
  if (std::filesystem::is_directory(path, code)) return kivo::fail("{}: cannot open: is a directory", path.string());
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return kivo::fail("{}: cannot open: {}", path.string(), reason(errno));
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[1 << 16];
  for (;;) {
    const std::size_t read = std::fread(buffer, 1, sizeof buffer, file.get());
    bytes.insert(bytes.end(), buffer, buffer + read);
    // A short count means end of file or an error, which ferror tells apart below. A file of
    // exactly 65536 bytes takes a second read that returns 0.
    if (read < sizeof buffer) break;
  }
  if (std::ferror(file.get()) != 0) return kivo::fail("{}: cannot read: {}", path.string(), reason(errno));
  return bytes;
}

kivo::Result<void> write_bytes(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  // The temporary lies beside the target so that the rename stays within one
  // file system and replaces the target in one step.
  std::filesystem::path temporary = path;
  temporary += fmt::format(".tmp-{}", ::getpid());
  File file(std::fopen(temporary.c_str(), "wb"));
  if (!file) return kivo::fail("{}: cannot write: {}", path.string(), reason(errno));
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file.get()) == bytes.size();
  // Kept now because fclose may overwrite errno.
  const int write_error = errno;
  // release() stops the deleter from closing the file a second time. The result matters because
  // buffered bytes may reach the disk only here.
  const bool closed = std::fclose(file.release()) == 0;
  if (!written || !closed) {
    const int error = !written ? write_error : errno;
    std::remove(temporary.c_str());
    return kivo::fail("{}: cannot write: {}", path.string(), reason(error));
  }
  if (std::rename(temporary.c_str(), path.c_str()) != 0) {
    const int error = errno;
    std::remove(temporary.c_str());
    return kivo::fail("{}: cannot write: {}", path.string(), reason(error));
  }
  return {};
}

}  // namespace kivo_tool
