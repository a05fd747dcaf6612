// The byte sink the stored-form emitters write into: a buffer in front of a
// string or of a file (through kivo_io::BufferedFile, which writes on while
// the next bytes are made), so that emitters can hand on a byte or a few at
// a time cheaply. The first failure of the file is kept and later bytes are
// dropped.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "kivo/result.hpp"
#include "kivo_io/buffered_file.hpp"
#include "kivo_io/files.hpp"

namespace kivo_store::detail {

/// A buffered sink of bytes into a string or an atomic file. Its
/// `push_back(char)` and `append(std::string_view)` are what
/// kivo_io::append_json_string writes into.
class Sink {
 public:
  explicit Sink(std::string& out) : text_(&out), capacity_(std::size_t{64} << 10U) { allocate(); }
  explicit Sink(kivo_io::AtomicFile& file) : file_(std::in_place, file), capacity_(std::size_t{1} << 20U) { allocate(); }

  void push_back(char byte) {
    if (used_ == capacity_) flush();
    buffer_[used_++] = byte;
  }
  void append(std::string_view data) {
    if (data.size() > capacity_ - used_) {
      flush();
      if (data.size() >= capacity_) {
        deliver(data);
        return;
      }
    }
    std::memcpy(buffer_.get() + used_, data.data(), data.size());
    used_ += data.size();
  }
  /// How many bytes have been written so far.
  [[nodiscard]] std::uint64_t position() const noexcept { return delivered() + used_; }
  /// Whether written bytes can be written over: always in a string, in a
  /// file only where it is not written straight to (a pipe, a device).
  [[nodiscard]] bool rewritable() const noexcept { return text_ != nullptr || file_->rewritable(); }
  /// Writes `bytes` over written bytes from `offset` (see rewritable).
  void write_at(std::uint64_t offset, std::string_view bytes) {
    const std::uint64_t before = delivered();
    if (offset < before) {
      const auto handed = static_cast<std::size_t>(std::min<std::uint64_t>(bytes.size(), before - offset));
      if (text_ != nullptr) {
        text_->replace(static_cast<std::size_t>(offset), handed, bytes.substr(0, handed));
      } else {
        file_->write_at(offset, bytes.substr(0, handed));
      }
      bytes.remove_prefix(handed);
      offset += handed;
    }
    if (!bytes.empty()) std::memcpy(buffer_.get() + (offset - before), bytes.data(), bytes.size());
  }
  /// Hands the buffered bytes on.
  void flush() {
    deliver(std::string_view(buffer_.get(), used_));
    used_ = 0;
  }
  /// Hands the buffered bytes on and, into a file, waits until it has
  /// taken them; fails as the file's first failed write did.
  [[nodiscard]] kivo::Result<void> finish() {
    flush();
    if (file_) return file_->finish();
    return {};
  }

 private:
  void allocate() { buffer_ = std::make_unique_for_overwrite<char[]>(capacity_); }
  [[nodiscard]] std::uint64_t delivered() const noexcept { return text_ != nullptr ? text_->size() : file_->position(); }
  void deliver(std::string_view data) {
    if (data.empty()) return;
    if (text_ != nullptr) {
      text_->append(data);
    } else {
      file_->append(data);
    }
  }

  std::string* text_ = nullptr;
  std::optional<kivo_io::BufferedFile> file_;
  std::size_t capacity_;
  std::unique_ptr<char[]> buffer_;
  std::size_t used_ = 0;
};

}  // namespace kivo_store::detail
