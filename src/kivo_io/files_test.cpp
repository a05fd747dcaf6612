/*
 * Runs whole-file reading and atomic writing against the real file system, inside a scratch
 * folder. The helpers look at results by other means than the code being tested: `content` rereads
 * through a stream, `entries` lists a folder so that a stray temporary shows up, and `own_status`
 * with `same_file` tells whether a path still names the same inode. `write_text` is the create,
 * write, commit sequence in one call, for cases where it does not matter which step fails. Error
 * messages are mostly compared whole, so their wording is part of what is fixed here. Cases that
 * depend on devices or on /proc/self/fd are skipped with a message where the system does not
 * provide them.
 */
#include "kivo_io/files.hpp"

#include <doctest/doctest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "support/pipe_reader.hpp"
#include "support/scratch.hpp"

namespace {

// Directory iteration has no set order, so the names are sorted to be compared with a literal
// list. Links appear under their own names, even those that lead nowhere, and subfolders are not
// entered.
std::vector<std::string> entries(const std::filesystem::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A file that cannot be opened gives an empty string, because iterators over a failed stream are
// at their end at once. A check against expected text then fails without throwing.
std::string content(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

/// What the system says of `path` itself, not of what a link leads to.
std::optional<struct ::stat> own_status(const std::filesystem::path& path) {
  struct ::stat status {};
  if (::lstat(path.c_str(), &status) != 0) return std::nullopt;
  return status;
}

/// Whether `before` and `after` are the same file of the same kind: a device
/// or pipe that was neither replaced nor removed.
bool same_file(const struct ::stat& before, const std::optional<struct ::stat>& after) {
  // A missing `after` counts as a different file, so removal is caught as well as replacement.
  // Size and times are left out on purpose: a log that has grown through its descriptor must still
  // compare as the same file.
  return after && after->st_dev == before.st_dev && after->st_ino == before.st_ino &&
         after->st_mode == before.st_mode && after->st_rdev == before.st_rdev;
}

/// Writes `text` to `path` through an atomic file and commits it.
kivo::Result<void> write_text(const std::filesystem::path& path, std::string_view text) {
  // An early failure returns before the commit, and the local file is then dropped. The caller
  // sees one result whether opening, writing or committing failed.
  KIVO_TRY(auto file, kivo_io::AtomicFile::create(path));
  KIVO_TRY_VOID(file.write(text));
  return file.commit();
}

}  // namespace

TEST_CASE("a file's bytes are given whole, from its first byte, whatever kind of file it is") {
  const kivo_testing::ScratchFolder scratch;
  // The explicit length 5 keeps the zero byte and what follows it; without it the string would end
  // after the two spaces. The leading blanks, the zero and the non-ASCII byte would reveal any
  // reading that treats the content as text. The whole is 100005 bytes.
  const std::string bytes = std::string("  \0\xff{", 5) + std::string(100000, 'x');
  // The stream is a temporary, closed at the end of the statement, so all the bytes are in the
  // file before it is opened for reading.
  std::ofstream(scratch.path("full.bin"), std::ios::binary) << bytes;
  std::ofstream(scratch.path("empty.bin"), std::ios::binary).flush();

  const auto full = kivo_io::MappedFile::open(scratch.path("full.bin"));
  REQUIRE_MESSAGE(full, full.error().message);
  CHECK(full->bytes() == bytes);
  const auto empty = kivo_io::MappedFile::open(scratch.path("empty.bin"));
  REQUIRE(empty);
  // A mapping of length zero is not possible, so an empty file has to come back through the
  // in-memory content instead of as an error.
  CHECK(empty->bytes().empty());
  // A file that says it is empty and is not (as the kernel's files do) is read.
  const auto status = kivo_io::MappedFile::open("/proc/self/status");
  REQUIRE(status);
  CHECK(status->bytes().starts_with("Name:"));
  // The bytes move with the object.
  auto moved = kivo_io::MappedFile::open(scratch.path("full.bin"));
  REQUIRE(moved);
  // The source object is still alive after the move and is destroyed after `owner`, so it must be
  // left with no map to release, or both destructors would unmap the same memory.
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
  // The reason is in lower case here, while writing to a folder gives "Is a directory"; the
  // comparison is exact, so the two must not be mixed up.
  CHECK(kivo_io::MappedFile::open(scratch.folder()).error().message ==
        scratch.folder().string() + ": cannot open: is a directory");
}

TEST_CASE("an atomic file replaces its target whole or leaves it as it was") {
  const kivo_testing::ScratchFolder scratch;
  const auto path = scratch.path("out.txt");
  // doctest runs the case again from the top for each subcase, so each of them starts with a fresh
  // folder and a target holding "old".
  std::ofstream(path) << "old";

  SUBCASE("committed") {
    auto file = kivo_io::AtomicFile::create(path);
    REQUIRE(file);
    REQUIRE(file->write("new "));
    // An empty write must succeed and must not end the file: the next piece still has to land
    // after "new ".
    REQUIRE(file->write(""));
    REQUIRE(file->write("content"));
    // Before the commit the written pieces are only in the temporary, so a reader of the target
    // still finds the old content.
    CHECK(content(path) == "old");
    REQUIRE(file->commit());
    CHECK(content(path) == "new content");
    // A commit can be made once. The second one reports an internal error and does not pass as a
    // harmless repeat.
    CHECK(file->commit().error().message.starts_with("internal error"));
  }
  SUBCASE("dropped") {
    {
      // The inner scope destroys the file without a commit, so the checks after it see what the
      // destructor leaves.
      auto file = kivo_io::AtomicFile::create(path);
      REQUIRE(file);
      REQUIRE(file->write("half"));
      // Two entries are the target and its temporary, which shows that there is something for the
      // drop to remove.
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
      // Sealing again succeeds without effect, unlike a write after sealing or a seal after the
      // commit, which are both internal errors.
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
    // The target and two temporaries make three entries; a shared temporary name would give two.
    CHECK(entries(scratch.folder()).size() == 3);
    REQUIRE(first->write("first"));
    REQUIRE(second->write("second"));
    // The commits run in the opposite order to the creations. The last rename wins, so the target
    // ends as "first", whole and with nothing of "second" mixed in.
    REQUIRE(second->commit());
    REQUIRE(first->commit());
    CHECK(content(path) == "first");
  }
  SUBCASE("a folder that does not exist") {
    // Failures part-way through a write are the command-line test's: it
    // limits the file size of a whole `kivo` process.
    const auto nowhere = scratch.path("nowhere") / "out.txt";
    // The temporary has to lie beside its target, so a missing folder already fails at create,
    // before any bytes are offered.
    CHECK(kivo_io::AtomicFile::create(nowhere).error().message ==
          nowhere.string() + ": cannot write: No such file or directory");
  }
  // This runs after whichever subcase was entered, when its file objects are gone: no way of
  // ending a write may leave a temporary behind.
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"out.txt"});
}

TEST_CASE("an output that is a symbolic link is written through to the file at the end of its chain") {
  const kivo_testing::ScratchFolder scratch;
  const auto there = scratch.path("there");
  std::filesystem::create_directory(there);
  const auto target = there / "target.json";
  struct Case {
    const char* name;
    std::filesystem::path link_text;
    bool target_exists;
  };
  // Relative link texts are resolved from the folder holding the link, here the scratch folder. In
  // the last case link.json leads to second-link, which leads to there/target.json.
  const Case cases[] = {
      {"a relative link to an existing file", "there/target.json", true},
      {"an absolute link to an existing file", target, true},
      {"a link to nothing: the file is made where it points", "there/target.json", false},
      {"a chain of two links", "second-link", true},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    // The same names are used in each round, so what the last one left is cleared first. Removing
    // a link removes the link itself, not the file it leads to.
    std::filesystem::remove(target);
    std::filesystem::remove(scratch.path("second-link"));
    std::filesystem::create_symlink("there/target.json", scratch.path("second-link"));
    const auto link = scratch.path("link.json");
    std::filesystem::remove(link);
    std::filesystem::create_symlink(c.link_text, link);
    if (c.target_exists) std::ofstream(target) << "old";

    auto file = kivo_io::AtomicFile::create(link);
    REQUIRE_MESSAGE(file, file.error().message);
    // Until the commit, the target's folder should hold the temporary and any old target: 2
    // entries, or 1 for the link to nothing, whose file appears only with the commit.
    REQUIRE(file->write("new content"));
    // The temporary lies beside the target, not beside the link.
    CHECK(entries(there).size() == (c.target_exists ? 2U : 1U));
    CHECK(entries(scratch.folder()) == std::vector<std::string>{"link.json", "second-link", "there"});
    REQUIRE(file->commit());

    CHECK(content(target) == "new content");
    CHECK(std::filesystem::is_symlink(link));
    // The link's text is compared too, so a link that was removed and made again with another path
    // would not pass.
    CHECK(std::filesystem::read_symlink(link) == c.link_text);
    CHECK(entries(there) == std::vector<std::string>{"target.json"});
    CHECK(entries(scratch.folder()) == std::vector<std::string>{"link.json", "second-link", "there"});
  }
}

TEST_CASE("an output link that cannot be followed is named as given, with the reason") {
  const kivo_testing::ScratchFolder scratch;
  const auto into_nowhere = scratch.path("into-nowhere.json");
  // The folder "nowhere" does not exist, so there is no place to create the file. A link to a
  // missing name in an existing folder would be accepted.
  std::filesystem::create_symlink("nowhere/target.json", into_nowhere);
  const auto loop = scratch.path("loop.json");
  // The link names itself, so following it never ends and the system's limit on links gives the
  // reason.
  std::filesystem::create_symlink("loop.json", loop);
  const auto to_folder = scratch.path("to-folder.json");
  std::filesystem::create_symlink(".", to_folder);
  struct Case {
    std::filesystem::path path;
    std::string reason;
  };
  const Case cases[] = {
      {into_nowhere, "No such file or directory"},
      {loop, "Too many levels of symbolic links"},
      {to_folder, "Is a directory"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.path);
    const std::string expected = c.path.string() + ": cannot write: " + c.reason;
    // The early check and the real creation must give the same message, with the link's path in it
    // and not the path it leads to.
    CHECK(kivo_io::AtomicFile::create(c.path).error().message == expected);
    CHECK(kivo_io::check_writable(c.path).error().message == expected);
    CHECK(std::filesystem::is_symlink(c.path));
  }
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"into-nowhere.json", "loop.json", "to-folder.json"});
}

TEST_CASE("a named pipe is written straight to and stays a pipe") {
  const kivo_testing::ScratchFolder scratch;
  const auto pipe = scratch.path("pipe");
  // The reader is set up before the file is created, because opening a pipe for writing waits
  // until someone has it open for reading.
  kivo_testing::PipeReader reader(pipe);
  const auto before = own_status(pipe);
  REQUIRE(before);
  auto file = kivo_io::AtomicFile::create(pipe);
  REQUIRE_MESSAGE(file, file.error().message);
  // More than a pipe holds, so that the reader must take some while the
  // writer is still writing.
  std::string sent;
  // Numbered lines up to at least 1 MiB make every stretch of the text different, so a lost,
  // repeated or reordered piece cannot go unnoticed in the comparison.
  for (int line = 0; sent.size() < (std::size_t{1} << 20U); ++line) sent += std::to_string(line) + "\n";
  auto written = file->write(sent);
  // The commit runs only if the write succeeded, so `written` keeps the first failure for the
  // message below.
  if (written) written = file->commit();
  REQUIRE_MESSAGE(written, written.error().message);
  CHECK(reader.received() == sent);
  CHECK(same_file(*before, own_status(pipe)));
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"pipe"});
}

TEST_CASE("a device is written straight to, and neither replaced nor removed") {
  struct Case {
    const char* path;
    std::size_t bytes;
    /// The reason the write fails with; none when it succeeds.
    const char* reason;
  };
  const Case cases[] = {
      {"/dev/null", 100, nullptr},
      {"/dev/null", std::size_t{1} << 20U, nullptr},
      // A few bytes fail when the file is sealed, many while they are written.
      {"/dev/full", 100, "No space left on device"},
      {"/dev/full", std::size_t{1} << 20U, "No space left on device"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.path);
    CAPTURE(c.bytes);
    const auto before = own_status(c.path);
    // Some environments lack these devices or have something else under their names; writing there
    // would test nothing or leave an ordinary file, so the row is skipped.
    if (!before || !S_ISCHR(before->st_mode)) {
      MESSAGE((std::string("skipped: ") + c.path + " is not a character device here"));
      continue;
    }
    // The check passes for /dev/full as well: it opens nothing, so it cannot foresee that the
    // device will refuse the bytes.
    REQUIRE(kivo_io::check_writable(c.path));
    const auto written = write_text(c.path, std::string(c.bytes, 'x'));
    if (c.reason == nullptr) {
      CHECK_MESSAGE(written, written.error().message);
    } else {
      REQUIRE_FALSE(written);
      CHECK(written.error().message == std::string(c.path) + ": cannot write: " + c.reason);
    }
    // This is checked after failed writes too, since cleaning up after an error must not remove a
    // device as it would a temporary.
    CHECK(same_file(*before, own_status(c.path)));
  }
  // A link to a device leads to the device.
  const kivo_testing::ScratchFolder scratch;
  const auto link = scratch.path("null-link");
  std::filesystem::create_symlink("/dev/null", link);
  const auto before = own_status("/dev/null");
  if (before && S_ISCHR(before->st_mode)) {
    const auto written = write_text(link, "bytes for nobody");
    CHECK_MESSAGE(written, written.error().message);
    CHECK(same_file(*before, own_status("/dev/null")));
    CHECK(std::filesystem::read_symlink(link) == "/dev/null");
    CHECK(entries(scratch.folder()) == std::vector<std::string>{"null-link"});
  }
}

TEST_CASE("a socket is refused as an output, and left as it was") {
  const kivo_testing::ScratchFolder scratch;
  const auto socket = scratch.path("socket");
  // mknod makes the socket's entry in the folder without a process having to bind or listen, so
  // only the kind of the file is being tested.
  REQUIRE(::mknod(socket.c_str(), S_IFSOCK | 0600, 0) == 0);
  const auto before = own_status(socket);
  REQUIRE(before);
  const std::string expected = socket.string() + ": cannot write: is a socket";
  CHECK(kivo_io::check_writable(socket).error().message == expected);
  CHECK(kivo_io::AtomicFile::create(socket).error().message == expected);
  CHECK(same_file(*before, own_status(socket)));
}

TEST_CASE("an output is checked before any work as its write would find it, without opening it") {
  const kivo_testing::ScratchFolder scratch;
  const auto pipe = scratch.path("pipe");
  REQUIRE(::mkfifo(pipe.c_str(), 0600) == 0);
  std::ofstream(scratch.path("file")) << "x";
  std::filesystem::create_symlink("absent/target", scratch.path("dangling-into-nowhere"));
  // The two links differ in their folder: "target" would be made in the existing scratch folder
  // and passes, while "absent/target" has no folder to be made in and fails.
  std::filesystem::create_symlink("target", scratch.path("dangling"));
  struct Case {
    std::string name;
    /// The reason the check fails with; empty when it passes.
    std::string reason;
  };
  const Case cases[] = {
      {"new.json", ""},
      {"file", ""},
      // A pipe with no reader: opening it would wait.
      {"pipe", ""},
      {"dangling", ""},
      {"dangling-into-nowhere", "No such file or directory"},
      {"absent/new.json", "No such file or directory"},
      {"file/new.json", "Not a directory"},
      {".", "Is a directory"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.name);
    const auto path = scratch.path(c.name);
    const auto checked = kivo_io::check_writable(path);
    if (c.reason.empty()) {
      CHECK_MESSAGE(checked, checked.error().message);
    } else {
      REQUIRE_FALSE(checked);
      CHECK(checked.error().message == path.string() + ": cannot write: " + c.reason);
    }
  }
  // Neither new.json nor the target of "dangling" is in the list, which shows that a passing check
  // created nothing.
  CHECK(entries(scratch.folder()) ==
        std::vector<std::string>{"dangling", "dangling-into-nowhere", "file", "pipe"});
}

namespace {

/// A descriptor opened here, closed when the case ends.
class OpenFile {
 public:
  // A failed open leaves -1, which the destructor passes over; the cases check `get()` before
  // using the number.
  OpenFile(const std::filesystem::path& path, int flags) : descriptor_(::open(path.c_str(), flags | O_CLOEXEC)) {}
  // A copy would close the same number twice, the second time perhaps after it had been given to
  // another file.
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;
  ~OpenFile() {
    if (descriptor_ >= 0) ::close(descriptor_);
  }
  [[nodiscard]] int get() const noexcept { return descriptor_; }

 private:
  int descriptor_;
};

/// Whether the system shows the process its own descriptors as /proc/self/fd.
bool own_descriptors_shown() {
  std::error_code code;
  // The overload taking an error code gives false where /proc is not there, while the other one
  // could throw and fail the case instead of skipping it.
  return std::filesystem::is_directory("/proc/self/fd", code);
}

}  // namespace

TEST_CASE("an output that is one of the process's own descriptors is written to as it is open, never replaced") {
  if (!own_descriptors_shown()) {
    MESSAGE("skipped: the system shows no /proc/self/fd");
    return;
  }
  const kivo_testing::ScratchFolder scratch;
  const auto log = scratch.path("log");
  std::ofstream(log) << "earlier line\n";
  const auto before = own_status(log);
  REQUIRE(before);
  // The log opened to append, as a shell opens it for `>> log`.
  const OpenFile appending(log, O_WRONLY | O_APPEND);
  REQUIRE(appending.get() >= 0);
  const std::string number = std::to_string(appending.get());
  // The second link goes through the first, so the descriptor has to be recognised at the end of a
  // chain as well as when named directly.
  std::filesystem::create_symlink("/proc/self/fd/" + number, scratch.path("to-descriptor"));
  std::filesystem::create_symlink("to-descriptor", scratch.path("to-link"));
  const std::string names[] = {
      "/proc/self/fd/" + number,
      "/dev/fd/" + number,
      "/proc/" + std::to_string(::getpid()) + "/fd/" + number,
      scratch.path("to-descriptor").string(),
      scratch.path("to-link").string(),
  };
  std::string expected = "earlier line\n";
  // All five names lead to the same open descriptor. If a commit closed it, the next round would
  // fail, and if a write replaced the log, the inode would change.
  for (const std::string& name : names) {
    CAPTURE(name);
    CHECK(kivo_io::check_writable(name));
    const std::string line = "written to " + name + "\n";
    const auto written = write_text(name, line);
    REQUIRE_MESSAGE(written, written.error().message);
    expected += line;
    CHECK(content(log) == expected);
    CHECK(same_file(*before, own_status(log)));
  }
  // The descriptor stays open and where the writes left it.
  CHECK(::write(appending.get(), "after\n", 6) == 6);
  CHECK(content(log) == expected + "after\n");
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"log", "to-descriptor", "to-link"});

  // Opened to write from its start, it is neither truncated nor appended to:
  // the bytes go where it stands.
  const auto data = scratch.path("data");
  std::ofstream(data) << "0123456789";
  // Opened without O_TRUNC and without O_APPEND, so the descriptor's own position alone decides
  // where the bytes go.
  const OpenFile positioned(data, O_WRONLY);
  REQUIRE(positioned.get() >= 0);
  REQUIRE(::lseek(positioned.get(), 4, SEEK_SET) == 4);
  const auto written = write_text("/proc/self/fd/" + std::to_string(positioned.get()), "ab");
  REQUIRE_MESSAGE(written, written.error().message);
  // From position 4, "ab" covers the bytes "45" and leaves the rest. Opening the path anew would
  // start at 0 and give "ab23456789", truncating would lose the tail, and appending would put "ab"
  // after the 9.
  CHECK(content(data) == "0123ab6789");
}

TEST_CASE("a descriptor of the process's own that cannot take a write is refused, naming the path as given") {
  if (!own_descriptors_shown()) {
    MESSAGE("skipped: the system shows no /proc/self/fd");
    return;
  }
  const kivo_testing::ScratchFolder scratch;
  const auto file = scratch.path("file");
  std::ofstream(file) << "kept";
  const OpenFile reading(file, O_RDONLY);
  const OpenFile folder(scratch.folder(), O_RDONLY | O_DIRECTORY);
  // A number no descriptor of the process holds: one just closed.
  const int closed = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  // This is opened while the two descriptors above are still held, so the number freed by closing
  // it belongs to neither of them.
  REQUIRE(closed >= 0);
  ::close(closed);
  REQUIRE((reading.get() >= 0 && folder.get() >= 0));
  struct Case {
    std::string path;
    const char* reason;
  };
  // The first row is an open descriptor without write access and the last is no descriptor at all;
  // both give the same reason. The folder is told apart and keeps its own.
  const Case cases[] = {
      {"/proc/self/fd/" + std::to_string(reading.get()), "Bad file descriptor"},
      {"/dev/fd/" + std::to_string(folder.get()), "Is a directory"},
      {"/proc/self/fd/" + std::to_string(closed), "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    CAPTURE(c.path);
    const std::string expected = c.path + ": cannot write: " + c.reason;
    const auto checked = kivo_io::check_writable(c.path);
    REQUIRE_FALSE(checked);
    CHECK(checked.error().message == expected);
    const auto created = kivo_io::AtomicFile::create(c.path);
    REQUIRE_FALSE(created);
    CHECK(created.error().message == expected);
  }
  // The refused writes must not have truncated the file that the read-only descriptor holds.
  CHECK(content(file) == "kept");
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"file"});
}

TEST_CASE("two output paths are one file when they lead to one file, however they get there") {
  const kivo_testing::ScratchFolder scratch;
  const auto at = [&scratch](std::string_view name) { return scratch.path(name).string(); };
  std::ofstream(scratch.path("p")) << "p";
  std::ofstream(scratch.path("q")) << "q";
  std::filesystem::create_directory(scratch.path("sub"));
  std::filesystem::create_symlink("p", scratch.path("to-p"));
  std::filesystem::create_symlink("to-p", scratch.path("to-to-p"));
  std::filesystem::create_hard_link(scratch.path("p"), scratch.path("hard"));
  // The link text is resolved from "sub", so it leads to "new" in the scratch folder, a file that
  // does not exist yet.
  std::filesystem::create_symlink("../new", scratch.path("sub/to-new"));
  // Held open to the end of the case, because the row added for /proc/self/fd refers to this
  // number.
  const OpenFile p_open(scratch.path("p"), O_WRONLY | O_APPEND);
  REQUIRE(p_open.get() >= 0);
  struct Case {
    std::string first;
    std::string second;
    bool one_file;
  };
  // Rows for files yet to be made compare folder and name together: "new" and "sub/../new" agree
  // in both, while "new" and "sub/new" share the name but not the folder. A vector is used so that
  // the descriptor row can be added only where the system shows descriptors.
  std::vector<Case> cases = {
      {at("p"), at("p"), true},
      {at("p"), at("to-p"), true},
      {at("to-to-p"), at("sub/../p"), true},
      {at("hard"), at("p"), true},
      // Yet to be made: one name in one folder.
      {at("new"), at("sub/../new"), true},
      {at("sub/to-new"), at("new"), true},
      {at("p"), at("q"), false},
      {at("new"), at("sub/new"), false},
      {at("new"), at("p"), false},
      // Devices are shared, never one file.
      {"/dev/null", "/dev/null", false},
  };
  if (own_descriptors_shown()) cases.push_back({at("p"), "/proc/self/fd/" + std::to_string(p_open.get()), true});
  for (const Case& c : cases) {
    CAPTURE(c.first);
    CAPTURE(c.second);
    const auto first = kivo_io::output_file(c.first);
    const auto second = kivo_io::output_file(c.second);
    REQUIRE_MESSAGE(first, first.error().message);
    REQUIRE_MESSAGE(second, second.error().message);
    // Both results must hold a file before they are compared. Two empty optionals are equal to
    // each other, so comparing them directly would make /dev/null one file with itself, where
    // sharing is allowed.
    CHECK((*first && *second && **first == **second) == c.one_file);
  }
  // A path that cannot be written fails as its check would.
  const auto absent = kivo_io::output_file(at("absent/new"));
  REQUIRE_FALSE(absent);
  CHECK(absent.error().message == at("absent/new") + ": cannot write: No such file or directory");
  // "new" is not in the list although several rows name it: finding out where an output goes must
  // not create it.
  CHECK(entries(scratch.folder()) == std::vector<std::string>{"hard", "p", "q", "sub", "to-p", "to-to-p"});
}
