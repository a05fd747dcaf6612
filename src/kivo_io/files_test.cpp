#include "kivo_io/files.hpp"

#include <doctest/doctest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "support/scratch.hpp"

namespace {

std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

TEST_CASE("a file's bytes are given whole, from its first byte, whatever kind of file it is") {
  const kivo_testing::ScratchFolder scratch;
  const std::string bytes = std::string("  \0\xff{", 5) + std::string(100000, 'x');
  std::ofstream(scratch.path("full.bin"), std::ios::binary) << bytes;
  std::ofstream(scratch.path("empty.bin"), std::ios::binary).flush();

  const auto full = kivo_io::MappedFile::open(scratch.path("full.bin"));
  REQUIRE_MESSAGE(full, full.error().message);
  CHECK(full->bytes() == bytes);
  const auto empty = kivo_io::MappedFile::open(scratch.path("empty.bin"));
  REQUIRE(empty);
  CHECK(empty->bytes().empty());
  // A file that says it is empty and is not (as the kernel's files do) is read.
  const auto status = kivo_io::MappedFile::open("/proc/self/status");
  REQUIRE(status);
  CHECK(status->bytes().starts_with("Name:"));
  // The bytes move with the object.
  auto moved = kivo_io::MappedFile::open(scratch.path("full.bin"));
  REQUIRE(moved);
  const kivo_io::MappedFile owner = std::move(*moved);
  CHECK(owner.bytes() == bytes);

  const auto copied = kivo_io::read_bytes(scratch.path("full.bin"));
  REQUIRE(copied);
  CHECK(std::string(copied->begin(), copied->end()) == bytes);
}

TEST_CASE("a file that cannot be read is named with the reason") {
  const kivo_testing::ScratchFolder scratch;
  const auto missing = scratch.path("absent.bin");
  CHECK(kivo_io::MappedFile::open(missing).error().message ==
        missing.string() + ": cannot open: No such file or directory");
  CHECK(kivo_io::read_bytes(missing).error().message == missing.string() + ": cannot open: No such file or directory");
  CHECK(kivo_io::MappedFile::open(scratch.folder()).error().message ==
        scratch.folder().string() + ": cannot open: is a directory");
}

TEST_CASE("an atomic file replaces its target whole or leaves it as it was") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("out.txt");
  std::ofstream(path) << "old";

  SUBCASE("committed") {
    auto file = kivo_io::AtomicFile::create(path);
    REQUIRE(file);
    REQUIRE(file->write("new "));
    REQUIRE(file->write(""));
    REQUIRE(file->write("content"));
    CHECK(content(path) == "old");
    REQUIRE(file->commit());
    CHECK(content(path) == "new content");
    CHECK(file->commit().error().message.starts_with("internal error"));
  }
  SUBCASE("dropped") {
    {
      auto file = kivo_io::AtomicFile::create(path);
      REQUIRE(file);
      REQUIRE(file->write("half"));
      CHECK(entries(scratch.folder()).size() == 2);
    }
    CHECK(content(path) == "old");
  }
  SUBCASE("sealed: on disk, not yet in place, and removed when dropped") {
    {
      auto file = kivo_io::AtomicFile::create(path);
      REQUIRE(file);
      REQUIRE(file->write("sealed"));
      REQUIRE(file->seal());
      REQUIRE(file->seal());
      CHECK(file->write("more").error().message.starts_with("internal error"));
      CHECK(content(path) == "old");
      CHECK(entries(scratch.folder()).size() == 2);
    }
    CHECK(content(path) == "old");
  }
  SUBCASE("sealed, then committed") {
    auto file = kivo_io::AtomicFile::create(path);
    REQUIRE(file);
    REQUIRE(file->write("sealed"));
    REQUIRE(file->seal());
    REQUIRE(file->commit());
    CHECK(content(path) == "sealed");
    CHECK(file->seal().error().message.starts_with("internal error"));
  }
  SUBCASE("two writers at once each have a temporary of their own") {
    auto first = kivo_io::AtomicFile::create(path);
    auto second = kivo_io::AtomicFile::create(path);
    REQUIRE(first);
    REQUIRE(second);
    CHECK(entries(scratch.folder()).size() == 3);
    REQUIRE(first->write("first"));
    REQUIRE(second->write("second"));
    REQUIRE(second->commit());
    REQUIRE(first->commit());
    CHECK(content(path) == "first");
  }
  SUBCASE("a folder that does not exist") {
    // Failures part-way through a write are the command-line test's: it
    // limits the file size of a whole `kivo` process.
    const auto nowhere = scratch.path("nowhere") / "out.txt";
    CHECK(kivo_io::AtomicFile::create(nowhere).error().message ==
          nowhere.string() + ": cannot write: No such file or directory");
  }
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"out.txt"});
}
