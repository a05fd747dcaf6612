// Writing a large file as fast as its bytes are made: they gather in a big
// buffer, and each full buffer goes to the file on a thread of its own while
// the next one fills, so that the file's writes cost the writer no time.
// Every writer of a large file in the tool layer (the stored forms, the
// trace) goes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <future>
#include <optional>
#include <string_view>
#include <vector>

#include "kivo/result.hpp"
#include "kivo_io/files.hpp"

namespace kivo_io {

/// Bytes on their way into an AtomicFile through two buffers. Appends are
/// checked; a writer that knows the most a piece can take makes room for it
/// once (`reserve`) and then puts its bytes without a check each. The first
/// failure of the file is kept: later bytes are dropped, and `finish` and
/// `flush_when_full` give it.
class BufferedFile {
 public:
  /// A full buffer holds this much; it is handed to the file once it does.
  static constexpr std::size_t FLUSH_BYTES = std::size_t{8} << 20U;

  /// Writes into `file`, which must outlive this writer.
  explicit BufferedFile(AtomicFile& file);
  BufferedFile(const BufferedFile&) = delete;
  BufferedFile& operator=(const BufferedFile&) = delete;
  /// Waits for the file to take what it was handed: it must not be left
  /// with a write in flight.
  ~BufferedFile();

  /// Makes room for `bytes` more, to be put without a check.
  void reserve(std::size_t bytes) {
    if (static_cast<std::size_t>(end_ - at_) < bytes) make_room(bytes);
  }
  /// Puts `text`, for which room was made.
  void put(std::string_view text) noexcept {
    std::memcpy(at_, text.data(), text.size());
    at_ += text.size();
  }
  /// Puts `byte`, for which room was made.
  void put(char byte) noexcept { *at_++ = byte; }
  /// Where the next byte goes, for writers that format into the room they made.
  [[nodiscard]] char* cursor() const noexcept { return at_; }
  /// Moves on past bytes written at cursor(), up to `to`.
  void advance_to(char* to) noexcept { at_ = to; }

  /// Appends `text`, making room for it.
  void append(std::string_view text) {
    reserve(text.size());
    put(text);
  }
  /// Appends `byte`, making room for it.
  void push_back(char byte) {
    reserve(1);
    put(byte);
  }

  /// Hands the bytes gathered so far to the file once there are
  /// FLUSH_BYTES of them; fails as the file's first failed write did.
  [[nodiscard]] kivo::Result<void> flush_when_full() {
    if (static_cast<std::size_t>(at_ - buffer_.data()) >= FLUSH_BYTES) hand_on();
    return status();
  }
  /// How many bytes have been written so far.
  [[nodiscard]] std::uint64_t position() const noexcept {
    return handed_ + static_cast<std::uint64_t>(at_ - buffer_.data());
  }
  /// Whether written bytes can be written over (see AtomicFile::rewritable).
  [[nodiscard]] bool rewritable() const noexcept { return file_.rewritable(); }
  /// Writes `bytes` over written bytes from `offset`: in the buffer where
  /// they still are, in the file (once it has taken what it was handed)
  /// where they went on. A failure is kept as the file's is.
  void write_at(std::uint64_t offset, std::string_view bytes);

  /// Hands every byte to the file and waits until it has taken them; fails
  /// as the file's first failed write did. Nothing more can be written.
  [[nodiscard]] kivo::Result<void> finish();

 private:
  /// Makes room for `bytes` more: hands a full buffer on, or grows it.
  void make_room(std::size_t bytes);
  /// Hands the bytes gathered so far to the file, once it has taken the
  /// bytes before; the write runs on while the next bytes are made.
  void hand_on();
  /// Waits for the write in flight and keeps its failure.
  void wait();
  [[nodiscard]] kivo::Result<void> status() const;

  AtomicFile& file_;
  std::vector<char> buffer_;
  /// The buffer the file is taking while `buffer_` fills.
  std::vector<char> spare_;
  char* at_ = nullptr;
  char* end_ = nullptr;
  std::future<kivo::Result<void>> writing_;
  std::optional<kivo::Error> error_;
  /// The bytes handed on to the file so far.
  std::uint64_t handed_ = 0;
};

}  // namespace kivo_io
