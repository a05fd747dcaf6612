// A named pipe and a reader of everything written into it, for tests of
// files written straight to a pipe. The reading end is opened first, without
// waiting for a writer, and a writing end of its own is held open until
// `received` is asked for, so that the reader meets the end of input only
// after every writer is done, whenever the writer under test opens the pipe.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace kivo_testing {

class PipeReader {
 public:
  /// Makes a named pipe at `path` (which must not exist) and starts reading it.
  explicit PipeReader(const std::filesystem::path& path) {
    if (::mkfifo(path.c_str(), 0600) != 0) throw std::system_error(errno, std::generic_category(), "mkfifo");
    reading_ = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (reading_ < 0 || ::fcntl(reading_, F_SETFL, 0) != 0) {
      throw std::system_error(errno, std::generic_category(), "open the reading end");
    }
    holding_ = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
    if (holding_ < 0) throw std::system_error(errno, std::generic_category(), "open a writing end");
    reader_ = std::thread([this] {
      char buffer[4096];
      for (;;) {
        const ::ssize_t got = ::read(reading_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        received_.append(buffer, static_cast<std::size_t>(got));
      }
    });
  }
  PipeReader(const PipeReader&) = delete;
  PipeReader& operator=(const PipeReader&) = delete;
  ~PipeReader() { finish(); }

  /// Everything written into the pipe, once every other writer has closed it.
  [[nodiscard]] const std::string& received() {
    finish();
    return received_;
  }

 private:
  void finish() {
    if (holding_ >= 0) ::close(holding_);
    holding_ = -1;
    if (reader_.joinable()) reader_.join();
    if (reading_ >= 0) ::close(reading_);
    reading_ = -1;
  }

  int reading_ = -1;
  int holding_ = -1;
  std::string received_;
  std::thread reader_;
};

}  // namespace kivo_testing
