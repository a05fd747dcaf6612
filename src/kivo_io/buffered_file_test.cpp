/*
 * Runs BufferedFile over real AtomicFiles in a scratch folder and compares the result with a
 * string built alongside. The cases cover a long mixed run of appends, a writer dropped before it
 * finishes, and overwriting at earlier offsets. In each, the writer is declared after its file, so
 * it is destroyed first and its write ends before the file goes.
 */
#include "kivo_io/buffered_file.hpp"

#include <doctest/doctest.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <string>

#include "support/scratch.hpp"

namespace {

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // Stream buffer iterators take every byte, whitespace included; a file that does not open gives
  // an empty string.
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_CASE("a buffered file holds every byte in order across many buffers, pieces of any size included") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("buffered.txt");
  std::string expected;
  {
    auto file = kivo_io::AtomicFile::create(path);
    REQUIRE(file);
    kivo_io::BufferedFile out(*file);
    // Small pieces three ways, over about three full buffers, with a piece
    // larger than a buffer in the middle.
    const std::string large(kivo_io::BufferedFile::FLUSH_BYTES + 12345, 'L');
    for (std::uint64_t i = 0; i < 2'000'000; ++i) {
      const std::string number = std::to_string(i * 7919);
      if (i % 3 == 0) {
        out.append(number);
      } else if (i % 3 == 1) {
        // Twenty characters hold any 64-bit unsigned number, so to_chars cannot run out of room.
        out.reserve(20);
        char* at = out.cursor();
        out.advance_to(std::to_chars(at, at + 20, i * 7919).ptr);
      } else {
        out.reserve(number.size());
        out.put(number);
      }
      out.push_back(',');
      expected += number;
      expected += ',';
      if (i == 1'000'000) {
        // About 2.5 million bytes already wait in the second buffer, so this piece does not fit in
        // its 9 MiB and make_room() has to grow it.
        out.append(large);
        expected += large;
      }
      REQUIRE(out.flush_when_full());
    }
    // finish() comes before commit(), which closes the stream that a running write would still
    // use.
    REQUIRE(out.finish());
    REQUIRE(file->commit());
  }
  // Guards the test itself: a shorter run would not go through enough buffers.
  CHECK(expected.size() > 3 * kivo_io::BufferedFile::FLUSH_BYTES);
  const std::string written = content(path);
  CHECK(written.size() == expected.size());
  CHECK(written == expected);
}

TEST_CASE("a buffered file dropped before it finishes leaves no file") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("dropped.txt");
  {
    auto file = kivo_io::AtomicFile::create(path);
    REQUIRE(file);
    kivo_io::BufferedFile out(*file);
    out.append(std::string(kivo_io::BufferedFile::FLUSH_BYTES + 1, 'x'));
    REQUIRE(out.flush_when_full());
  }
  CHECK_FALSE(std::filesystem::exists(path));
  // The folder must be empty as well, because the temporary beside the target has a different
  // name.
  CHECK(std::filesystem::is_empty(scratch.folder()));
}

TEST_CASE("bytes written over land where they were written, in the file or still in a buffer") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("rewritten.bin");
  constexpr std::size_t FLUSH = kivo_io::BufferedFile::FLUSH_BYTES;
  std::string expected;
  {
    auto file = kivo_io::AtomicFile::create(path);
    REQUIRE(file);
    REQUIRE(file->rewritable());
    kivo_io::BufferedFile out(*file);
    // Three buffers and a half of one repeating byte pattern.
    for (std::size_t i = 0; i < 3 * FLUSH + FLUSH / 2; ++i) {
      const auto byte = static_cast<char>('a' + i % 26);
      out.push_back(byte);
      expected += byte;
      REQUIRE(out.flush_when_full());
    }
    REQUIRE(out.position() == expected.size());
    // At the start (long in the file), across the end of what the file has
    // taken and into the buffer, and at the very end (still buffered).
    const std::uint64_t handed = expected.size() - expected.size() % FLUSH;
    // Flushing after each byte hands a buffer on at exactly FLUSH bytes, so `handed` is 3 * FLUSH.
    // Writing at `handed - 3` puts WXY in the file and Z! at the start of the buffer.
    for (const std::uint64_t at : {std::uint64_t{0}, handed - 3, std::uint64_t{expected.size() - 5}}) {
      out.write_at(at, "WXYZ!");
      expected.replace(static_cast<std::size_t>(at), 5, "WXYZ!");
    }
    // Shows that overwriting did not move the place where the next byte goes.
    out.append("tail");
    expected += "tail";
    REQUIRE(out.finish());
    REQUIRE(file->commit());
  }
  const std::string written = content(path);
  CHECK(written.size() == expected.size());
  CHECK(written == expected);
}
